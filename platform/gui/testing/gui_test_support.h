// Support for tests that drive Qt widgets without a screen: one QApplication on the offscreen
// platform for the whole test program, answering a modal dialog from a timer, pumping events,
// saving a widget's picture beside the test's files, and reading back the text of a PDF.
#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QModelIndex>
#include <QWidget>
#include <functional>
#include <string>

namespace guitest {

// The process's QApplication, created on the first call on the offscreen platform with one
// screen of 1280 x 800 (unless QT_QPA_PLATFORM names another platform).
QApplication& App();

// Runs Answer on the first modal dialog that opens (polled every few milliseconds, at most
// for a few seconds of event-loop time); the dialog is passed in.
void WhenModalOpens(std::function<void(QWidget* Dialog)> Answer);

// A mouse click on the check box of the cell at Index of View, as the user gives it (the
// press, then the release on the box).
void ClickCheckBox(QAbstractItemView& View, const QModelIndex& Index);

// Lets the event loop run pending events (posted events, timers that are due, objects waiting
// to be deleted).
void Pump();

// Saves a picture of the widget as Name.png in the folder of TEST_OUTPUT_DIR (the build
// folder's test output), returning the path.
std::string SaveGrab(QWidget& Widget, const std::string& Name);

// What a shell command writes to its standard output (its errors dropped).
std::string CommandOutput(const std::string& Command);

// The text of a PDF file as the PDF reader's text extraction gives it (layout kept); empty when
// the file cannot be read.
std::string PdfText(const std::string& File);

}  // namespace guitest
