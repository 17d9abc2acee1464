/*
 * Restores, shows and saves the Font choice of the query window, captions the result from the
 * query's live flag, and passes closing and Main on to the host's links. The constructor reads
 * neither settings nor query, so FormCreate has to run before the controls are shown.
 */
#include "app/info/info_query_controller.h"

#include <utility>

#include "app/common/store_datasets.h"
#include "app/shell/main_form1.h"
#include "general/general_state.h"
#include "general/input_dialogs.h"
#include "general/settings_file.h"

namespace app {

namespace {

constexpr const char* kSection = "Info_section";

}  // namespace

TInfoQueryLogic::TInfoQueryLogic(IStoreQuery& Query, TInfoQueryHost Host)
    : query_(Query), host_(std::move(Host)) {
  Font1.OnClick = [this] { Font1Click(); };
}

void TInfoQueryLogic::FormCreate() {
  Font1.SetChecked(general::AppIni->ReadBool(kSection, "Font", false));
  Label1.SetCaption(query_.ResultIsLive() ? "Live Query" : "Canned Query");
  Font1.SetHint(TMainForm1::FontMenuHintText(Font1.Checked()));
}

void TInfoQueryLogic::Font1Click() {
  // The toggle runs inside the write, so the hint below is built from the check mark left by the
  // click.
  general::AppIni->WriteBool(kSection, "Font", general::ToggleMenuItem(Font1));
  Font1.SetHint(TMainForm1::FontMenuHintText(Font1.Checked()));
}

void TInfoQueryLogic::FormClose() {
  if (host_.CloseWorkQuery) host_.CloseWorkQuery();
  if (host_.ForgetWindow) host_.ForgetWindow();
}

void TInfoQueryLogic::GoMain() {
  if (host_.ShowMainWindow) host_.ShowMainWindow();
}

}  // namespace app
