// The options dialog: two edits with arrow pairs beside them, working directly on the caller's record.
#include "settings/options_dialog.h"

#include "resource_ids.h"
#include "settings/number_text.h"

namespace zq {
namespace {

// 1 while the module itself writes into an edit, so the EN_CHANGE that causes is not read back.
int updatingControls = 0;
// The record the open dialog edits (the caller's); a dialog procedure has no other way to reach it without
// window data, and the module runs one export at a time.
MosaicSettings* editedSettings = nullptr;
constexpr int kEditTextBytes = 30;

void CenterWindow(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    MoveWindow(window, x, y, width, height, TRUE);
}

void SetEditNumber(HWND edit, std::int32_t value) {
    char text[256];
    wsprintfA(text, "%d", static_cast<int>(value));
    SetWindowTextA(edit, text);
}

void ReadEditNumber(HWND dialog, int editId, std::int32_t& setting) {
    char text[kEditTextBytes] = {};
    if (GetWindowTextA(GetDlgItem(dialog, editId), text, kEditTextBytes) == 0) text[0] = '\0';
    setting = TypedSetting(text, setting);
}

void StepEditNumber(HWND dialog, int editId, std::int32_t& setting, int scrollCode) {
    char text[kEditTextBytes] = {};
    const HWND edit = GetDlgItem(dialog, editId);
    if (GetWindowTextA(edit, text, kEditTextBytes) == 0) text[0] = '\0';
    setting = SteppedSetting(text, setting, scrollCode);
    SetEditNumber(edit, setting);
}

INT_PTR CALLBACK MosaicDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    MosaicSettings& settings = *editedSettings;
    switch (message) {
    case WM_INITDIALOG:
        CenterWindow(dialog);
        updatingControls = 1;
        SetEditNumber(GetDlgItem(dialog, IDC_BLOCK_WIDTH), settings.blockWidth);
        SetEditNumber(GetDlgItem(dialog, IDC_BLOCK_HEIGHT), settings.blockHeight);
        updatingControls = 0;
        break;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            EndDialog(dialog, 1);
            break;
        case IDCANCEL:
            EndDialog(dialog, 0);
            break;
        case IDC_BLOCK_WIDTH:
            if (updatingControls == 0) ReadEditNumber(dialog, IDC_BLOCK_WIDTH, settings.blockWidth);
            break;
        case IDC_BLOCK_HEIGHT:
            if (updatingControls == 0) ReadEditNumber(dialog, IDC_BLOCK_HEIGHT, settings.blockHeight);
            break;
        }
        break;
    case WM_SYSCOMMAND:
        if (LOWORD(wParam) == SC_CLOSE) EndDialog(dialog, 0);
        break;
    case WM_VSCROLL: {
        const HWND bar = reinterpret_cast<HWND>(lParam);
        const LONG_PTR id = bar != nullptr ? GetWindowLongPtrA(bar, GWLP_ID) : 0;
        const int code = LOWORD(wParam);
        if (id == IDC_WIDTH_ARROWS || id == IDC_HEIGHT_ARROWS) {
            const bool forWidth = id == IDC_WIDTH_ARROWS;
            updatingControls = 1;
            StepEditNumber(dialog, forWidth ? IDC_BLOCK_WIDTH : IDC_BLOCK_HEIGHT,
                           forWidth ? settings.blockWidth : settings.blockHeight, code);
            updatingControls = 0;
        }
        break;
    }
    }
    return 0;
}

} // namespace

bool RunOptionsDialog(HINSTANCE module, HWND owner, MosaicSettings& settings) {
    editedSettings = &settings;
    const INT_PTR result = DialogBoxParamA(module, IDD_MOSAIC, owner, MosaicDlgProc, 0);
    editedSettings = nullptr;
    return result == 1;
}

} // namespace zq
