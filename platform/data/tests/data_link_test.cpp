// Data sources and links: state and change notifications, master-detail, circular links.
#include <gtest/gtest.h>

#include "platform/data/db_consts.h"
#include "platform/data/tests/test_dataset.h"

using namespace datatest;

namespace {

// Checks how changes travel from a dataset through a data source to its links, and from a master
// dataset to its detail. RecordingLink writes down each notification it overrides as a short text,
// so a test can compare what was heard and in what order. MasterDetail builds two datasets joined
// by Bank, and its Accounts lists the detail rows that the master's current record lets through.
// The remaining tests cover freeing linked objects, disabled controls and links that would form a
// circle.
class RecordingLink : public TDataLink {
 public:
  std::vector<std::string> heard;

 protected:
  void ActiveChanged() override { heard.push_back(Active() ? "active" : "inactive"); }
  void EditingChanged() override { heard.push_back(Editing() ? "editing" : "not editing"); }
  void DataSetChanged() override { heard.push_back("dataset"); }
  void RecordChanged(TField* Field) override {
    heard.push_back(Field != nullptr ? "field " + Field->FieldName() : "record");
  }
  void CheckBrowseMode() override { heard.push_back("browse check"); }
};

TEST(DataLinks, LinksFollowTheDatasetsStateAndChanges) {
  TTestDataSet ds;
  ds.FieldDefs().Add("ID", ftInteger);
  ds.FieldDefs().Add("Name", ftString, 10);
  TDataSource source(nullptr);
  std::vector<TDataSetState> states;
  // The state is read from the source and not from the dataset, so disabling the source shows up
  // as a change too.
  source.OnStateChange = [&](TObject*) { states.push_back(source.State()); };
  source.SetDataSet(&ds);
  RecordingLink link;
  link.SetDataSource(&source);
  EXPECT_FALSE(link.Active());
  ds.Open();
  EXPECT_TRUE(link.Active());
  ds.Append();
  EXPECT_TRUE(link.Editing());
  // Drops what opening and appending caused, so only the two writes and the post are compared.
  link.heard.clear();
  ds.FieldByName("Name")->SetAsString("Ann");
  ds.FieldByName("ID")->SetAsInteger(1);
  ds.Post();
  // Each write is heard once, under its field's name. The post then asks for browse mode, ends the
  // editing and last reports the changed data.
  EXPECT_EQ(link.heard, (std::vector<std::string>{"field Name", "field ID", "browse check",
                                                  "not editing", "dataset"}));
  source.SetEnabled(false);
  EXPECT_FALSE(link.Active());
  source.SetEnabled(true);
  ds.Close();
  EXPECT_FALSE(link.Active());
  // In order: Open, Append, Post, source disabled, source enabled, Close. The dataset stays open
  // while the source is disabled, yet the source reports dsInactive.
  EXPECT_EQ(states, (std::vector<TDataSetState>{dsBrowse, dsInsert, dsBrowse, dsInactive, dsBrowse,
                                                dsInactive}));
}

// With AutoEdit off, Edit on the source quietly leaves the dataset browsing; with it on, the same
// call starts an edit.
TEST(DataLinks, DataSourceEditFollowsAutoEdit) {
  auto ds = MakePeople({"Ann"});
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  source.SetAutoEdit(false);
  source.Edit();
  EXPECT_EQ(ds->State(), dsBrowse);
  source.SetAutoEdit(true);
  source.Edit();
  EXPECT_EQ(ds->State(), dsEdit);
  ds->Cancel();
}

TEST(DataLinks, FreeingTheDatasetLeavesTheSourceEmpty) {
  auto ds = MakePeople({"Ann"});
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  RecordingLink link;
  link.SetDataSource(&source);
  // The dataset goes while the source still refers to it, so the source has to drop its pointer
  // and its link has to turn inactive.
  ds.reset();
  EXPECT_EQ(source.DataSet(), nullptr);
  EXPECT_EQ(source.State(), dsInactive);
  EXPECT_FALSE(link.Active());
}

// A master (banks) and a detail (accounts) linked by Bank.
struct MasterDetail {
  std::unique_ptr<TTestDataSet> master = std::make_unique<TTestDataSet>();
  std::unique_ptr<TTestDataSet> detail = std::make_unique<TTestDataSet>();
  TDataSource master_source{nullptr};

  MasterDetail() {
    master->FieldDefs().Add("Bank", ftString, 8);
    master->Open();
    for (const char* bank : {"Alpha", "Beta"}) master->AppendRecord({Variant(std::string(bank))});
    detail->FieldDefs().Add("Bank", ftString, 8);
    detail->FieldDefs().Add("Account", ftString, 3);
    detail->Open();
    // The banks are interleaved, so a correct detail has to skip rows between matches: Alpha gives
    // the first and third row.
    for (auto [bank, account] : std::vector<std::pair<std::string, std::string>>{
             {"Alpha", "A1"}, {"Beta", "B1"}, {"Alpha", "A2"}, {"Beta", "B2"}, {"Beta", "B3"}}) {
      detail->AppendRecord({Variant(bank), Variant(account)});
    }
    // The link is made only after both datasets are filled, so the master has no say while the
    // detail rows are appended.
    master_source.SetDataSet(master.get());
    detail->SetDetailFields("Bank");
    detail->SetMasterFields("Bank");
    detail->SetMasterSource(&master_source);
  }
  // Undoes the links while both datasets and the source still exist, before the members are
  // destroyed.
  ~MasterDetail() {
    detail->SetMasterSource(nullptr);
    master_source.SetDataSet(nullptr);
  }
  // Walks the detail from its first row, so it leaves the detail's cursor at the end.
  std::vector<std::string> Accounts() {
    std::vector<std::string> out;
    for (detail->First(); !detail->Eof(); detail->Next()) {
      out.push_back(detail->FieldByName("Account")->AsString());
    }
    return out;
  }
};

TEST(DataLinks, MovingTheMasterNotifiesTheDetail) {
  MasterDetail md;
  md.master->First();
  // Taken after First, which may itself notify the detail; the checks below count from here.
  const int32_t before = md.detail->MasterChanges();
  EXPECT_EQ(md.Accounts(), (std::vector<std::string>{"A1", "A2"}));
  md.master->Next();
  EXPECT_EQ(md.detail->MasterChanges(), before + 1);
  EXPECT_EQ(md.Accounts(), (std::vector<std::string>{"B1", "B2", "B3"}));
  // Putting the master into edit state and changing its key field each notify the detail.
  md.master->Edit();
  EXPECT_EQ(md.detail->MasterChanges(), before + 2);
  md.master->FieldByName("Bank")->SetAsString("Alpha");
  EXPECT_EQ(md.detail->MasterChanges(), before + 3);
  EXPECT_EQ(md.Accounts(), (std::vector<std::string>{"A1", "A2"}));
  md.master->Cancel();
  // Closing the master disables the link: the detail shows everything.
  md.master->Close();
  // Without an active master no row is held back, so all five accounts show.
  EXPECT_EQ(md.Accounts().size(), 5u);
}

TEST(DataLinks, MasterReopenedWhileControlsAreDisabledRebindsTheDetailLink) {
  MasterDetail md;
  md.master->First();
  md.master->DisableControls();
  md.master->Close();  // its default fields go, and the link's field list with them
  md.master->Open();
  // Moves on to Beta while the controls are still disabled, so the detail can only learn of it
  // from EnableControls.
  md.master->Next();
  md.master->EnableControls();  // the link must take the new fields before it reads them
  EXPECT_EQ(md.Accounts(), (std::vector<std::string>{"B1", "B2", "B3"}));
}

TEST(DataLinks, FreeingAFieldOfAnOpenMasterClosesTheMaster) {
  MasterDetail md;
  md.master->Next();
  delete md.master->FieldByName("Bank");  // the detail link holds this field
  EXPECT_FALSE(md.master->Active());
  EXPECT_EQ(md.Accounts().size(), 5u);  // the detail no longer follows the master
  // Opening again makes the default fields anew, so Bank exists once more and the cursor starts on
  // Alpha.
  md.master->Open();
  EXPECT_EQ(md.master->FieldByName("Bank")->AsString(), "Alpha");
}

TEST(DataLinks, EnablingControlsAfterALayoutChangeReportsTheLayout) {
  auto ds = MakePeople({"Ann"});
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  // Counts only the layout notifications, so other events cannot blur the result.
  class LayoutLink : public TDataLink {
   public:
    int layouts = 0;

   protected:
    void LayoutChanged() override { ++layouts; }
  } layoutLink;
  layoutLink.SetDataSource(&source);
  ds->DisableControls();
  // The change falls while controls are disabled; it has to be remembered and reported once they
  // are enabled again.
  ds->FieldByName("Name")->SetVisible(false);
  ds->EnableControls();
  EXPECT_EQ(layoutLink.layouts, 1);
  ds->DisableControls();  // nothing changed in the layout this time
  ds->Next();
  ds->EnableControls();
  EXPECT_EQ(layoutLink.layouts, 1);
  layoutLink.SetDataSource(nullptr);
}

TEST(DataLinks, CircularLinksAreRefused) {
  MasterDetail md;
  TDataSource detailSource(nullptr);
  detailSource.SetDataSet(md.detail.get());
  // The master cannot follow its own detail.
  EXPECT_EQ(md.master->IsLinkedTo(&detailSource), true);
  try {
    // The detail already follows the master, so this would close the circle. FAIL ends the test if
    // the call returns without raising.
    md.master->SetMasterSource(&detailSource);
    FAIL() << "a circular master link was accepted";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), SCircularDataLink);
  }
  // A data source cannot be given a dataset that uses it as master (directly or further down).
  TTestDataSet third;
  third.FieldDefs().Add("Bank", ftString, 8);
  // The chain now runs from third through detailSource to the detail, and from there through
  // master_source to the master.
  third.SetMasterSource(&detailSource);
  EXPECT_TRUE(detailSource.IsLinkedTo(&third));
  EXPECT_THROW(detailSource.SetDataSet(&third), EDatabaseError);
  // The refused assignment must leave the source with the dataset it had.
  EXPECT_EQ(detailSource.DataSet(), md.detail.get());
  // The extra links are taken off before md goes, since they lead to its detail.
  third.SetMasterSource(nullptr);
  detailSource.SetDataSet(nullptr);
}

}  // namespace
