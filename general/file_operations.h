// File operations the application starts from its menus: setting a file's date, copying the
// table files to another folder, and deleting files, optionally into the desktop's trash so
// that the user can restore them.
#pragma once

#include <string>

#include "platform/rtl/datetime.h"

namespace general {

// Sets the file's modification time to the local date and time given (dates before 2 January
// 1980 become that day; two-second resolution). Linux keeps no settable creation time. A file
// that cannot be opened for writing shows "Error in opening " + name; a failure to set the
// time shows "Error in changing date of " + name with the system's code and reason. False
// after a message.
bool SetFileDate(const std::string& FileName, TDateTime Date);

// Copies every file of the source folder whose extension is ext (ignoring case) into the
// target folder. A file of the same name there is replaced only by a complete copy: a copy that
// fails leaves it as it was. A target that does not exist is created (a failure raises
// EInOutError). False when either folder does not exist or a copy fails.
bool CopyFilesByExt(const std::string& Source, const std::string& Target, const std::string& Ext);

// Deletes a file or folder, or every match of a name with "*" wildcards (expanded by glob);
// with undo the entries go to the desktop's trash ($XDG_DATA_HOME/Trash, by default
// ~/.local/share/Trash) with their restore information. A name without "*" that matches no file
// or folder, and a pattern that matches nothing, give false; so does any failure.
bool DeleteToRecycleBin(const std::string& Name, bool Undo);

}  // namespace general
