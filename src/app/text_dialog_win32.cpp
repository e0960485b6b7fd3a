/*
 * Asks the user for one line of text in a modal dialog. askText lays out the controls in a
 * Template, then runs the dialog with the address of a DialogState on its own stack.
 * textDialogProc stores that address in the dialog, fills in the texts from the request, and on
 * accept writes the field's content into the state before ending the dialog. askText then returns
 * what the state holds, which is still empty after a cancel.
 */
#include "app/text_dialog_win32.h"

#include <windows.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/controls_win32.h"

namespace ambrix::app {
namespace {

// The layout in dialog units (a quarter of the font's average width, an
// eighth of its height).
constexpr short kWidth = 260;
constexpr short kHeight = 96;
constexpr short kMargin = 7;
constexpr short kButtonWidth = 60;
constexpr short kButtonHeight = 14;

// A DLGTEMPLATE with its items, built word by word.
class Template {
public:
    Template(DWORD style, short width, short height) {
        // The header is 18 bytes, so 9 words. The resize fills them with zeros, which gives an
        // item count of 0 and position 0, 0 to start from.
        words_.resize(sizeof(DLGTEMPLATE) / sizeof(WORD));
        auto* head = reinterpret_cast<DLGTEMPLATE*>(words_.data());
        head->style = style;
        head->cx = width;
        head->cy = height;
        words_.push_back(0);  // no menu
        words_.push_back(0);  // the standard dialog class
        words_.push_back(0);  // the title comes at WM_INITDIALOG
        words_.push_back(9);  // DS_SETFONT: 9 points
        append(L"Segoe UI");
    }

    // One item of a predefined class (0x0080 button, 0x0081 edit, 0x0082 static).
    void add(WORD atom, DWORD style, short x, short y, short width, short height, WORD id) {
        while (words_.size() % 2 != 0) words_.push_back(0);  // DWORD alignment
        const std::size_t at = words_.size();
        words_.resize(at + sizeof(DLGITEMTEMPLATE) / sizeof(WORD));
        // Points into the vector, so it is taken after the resize and must not be used after the
        // push_back calls below, which may move the storage.
        auto* item = reinterpret_cast<DLGITEMTEMPLATE*>(words_.data() + at);
        item->style = style | WS_CHILD | WS_VISIBLE;
        item->x = x;
        item->y = y;
        item->cx = width;
        item->cy = height;
        item->id = id;
        // 0xFFFF says that the next word is the number of a predefined class and not the start of
        // a class name.
        words_.push_back(0xFFFF);
        words_.push_back(atom);
        words_.push_back(0);  // no text: set at WM_INITDIALOG
        words_.push_back(0);  // no creation data
        // Windows reads as many items as cdit says. The header is looked up afresh because the
        // vector may have moved.
        ++reinterpret_cast<DLGTEMPLATE*>(words_.data())->cdit;
    }

    // Valid only until the next add and while the Template lives.
    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

private:
    void append(std::wstring_view text) {
        words_.insert(words_.end(), text.begin(), text.end());
        words_.push_back(0);
    }
    std::vector<WORD> words_;
};

struct DialogState {
    const TextRequest* request;
    std::optional<std::string> accepted;
};

INT_PTR CALLBACK textDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            // Kept for WM_COMMAND, which does not carry the pointer. The state outlives the dialog
            // because askText waits in the modal call.
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            const TextRequest& request = *reinterpret_cast<DialogState*>(lParam)->request;
            SetWindowTextW(dialog, u16(request.title).c_str());
            SetDlgItemTextW(dialog, kTextPrompt, u16(request.prompt).c_str());
            SetDlgItemTextW(dialog, kTextAccept, u16(request.accept).c_str());
            SetDlgItemTextW(dialog, kTextCancel, u16(request.cancel).c_str());
            SendDlgItemMessageW(dialog, kTextField, EM_LIMITTEXT, static_cast<WPARAM>(request.limit), 0);
            return TRUE;  // the focus goes to the field, the first with WS_TABSTOP
        }
        case WM_COMMAND: {
            auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
            const int id = LOWORD(wParam);
            if (id == kTextAccept && state != nullptr) {
                HWND field = GetDlgItem(dialog, kTextField);
                // One more than the length leaves room for the closing null, which the second
                // resize cuts off again: for "abc" the buffer has 4 units, GetWindowTextW returns
                // 3 and text ends with 3.
                std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(field)) + 1, L'\0');
                text.resize(static_cast<std::size_t>(GetWindowTextW(field, text.data(), static_cast<int>(text.size()))));
                state->accepted = fromU16(text);
                EndDialog(dialog, kTextAccept);
                return TRUE;
            }
            // The value is that of IDCANCEL, which the dialog manager also sends for Esc and the
            // close box, so one branch covers every way to cancel. accepted stays empty.
            if (id == kTextCancel) {
                EndDialog(dialog, kTextCancel);
                return TRUE;
            }
            return FALSE;
        }
        default: return FALSE;
    }
}

}  // namespace

Result<std::optional<std::string>> askText(Handle owner, const TextRequest& request) {
    Template dialog(DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU, kWidth, kHeight);
    const short inner = kWidth - 2 * kMargin;
    // SS_NOPREFIX shows an "&" in the prompt as it is. The order of the add calls is also the Tab
    // order: field, accept, cancel.
    dialog.add(0x0082, SS_NOPREFIX, kMargin, kMargin, inner, 36, kTextPrompt);
    dialog.add(0x0081, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, kMargin, 48, inner, 14, kTextField);
    const short buttonsY = kHeight - kMargin - kButtonHeight;
    // Counted from the right edge: accept starts at 260 - 2 * 67 = 126 and ends at 186, cancel
    // starts at 260 - 7 - 60 = 193, which leaves one margin of 7 between them. Both stand at y =
    // 96 - 7 - 14 = 75.
    dialog.add(0x0080, WS_TABSTOP | BS_DEFPUSHBUTTON, kWidth - 2 * (kMargin + kButtonWidth), buttonsY, kButtonWidth,
               kButtonHeight, kTextAccept);
    dialog.add(0x0080, WS_TABSTOP | BS_PUSHBUTTON, kWidth - kMargin - kButtonWidth, buttonsY, kButtonWidth,
               kButtonHeight, kTextCancel);
    DialogState state{&request, std::nullopt};
    // Cleared so that the code read after a failure does not come from some earlier call.
    SetLastError(0);
    INT_PTR ended = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), dialog.get(), reinterpret_cast<HWND>(owner),
                                            textDialogProc, reinterpret_cast<LPARAM>(&state));
    // Both values mean the dialog did not run. They cannot be mistaken for an answer, since
    // EndDialog is called only with 1 or 2.
    if (ended == -1 || ended == 0) {
        const long code = static_cast<long>(GetLastError());
        return systemError(code, "DialogBoxIndirectParamW: " + systemErrorText(code));
    }
    return state.accepted;
}

}  // namespace ambrix::app
