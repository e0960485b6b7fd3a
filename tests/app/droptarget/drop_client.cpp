// Helper of drop_e2e.py: plays Explorer with the program's menu entry. Writes
// its findings as UTF-8 "key=value" lines into RESULT.
//
//   drop_client register RESULT PROGRAM
//       adds the Explorer menu entry for PROGRAM with the program's own code
//       (context_menu::install), and reports the drop target's class and
//       server as the registry then holds them. Copies the class to the
//       machine's classes, where Wine's COM looks (Windows reads the user's).
//   drop_client drop RESULT LIST
//       does what Explorer does with the entry's drop target: reads the class
//       from the entry's DropTarget key, creates the object (COM starts its
//       local server), and drops one data object holding the paths of LIST
//       (UTF-8, one a line, in order) as CF_HDROP: DragEnter, then Drop.
//       Reports each call's result and the effect, and how long Drop took.
// Exit code 0 when every step succeeded.

#include <windows.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/context_menu.h"
#include "desktop/drop_target.h"
#include "desktop/registry.h"
#include "base/utf.h"

namespace ambrix::desktop {
namespace {

void writeFile(const std::wstring& path, const std::string& text) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out << text;
}

std::string line(const std::string& key, const std::string& value) { return key + "=" + value + "\n"; }

std::string hex(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

// DROPFILES and the paths as zero-terminated UTF-16, ended by an empty one.
HGLOBAL dropFiles(const std::vector<std::wstring>& paths) {
    std::size_t units = 1;
    for (const std::wstring& path : paths) units += path.size() + 1;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + units * sizeof(wchar_t));
    if (memory == nullptr) return nullptr;
    auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    auto* text = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(header) + sizeof(DROPFILES));
    for (const std::wstring& path : paths) {
        std::memcpy(text, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
        text += path.size() + 1;
    }
    GlobalUnlock(memory);
    return memory;
}

// A data object with one format, CF_HDROP, as Explorer's selection offers it.
class FileList final : public IDataObject {
public:
    explicit FileList(std::vector<std::wstring> paths) : paths_(std::move(paths)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDataObject)) {
            *out = static_cast<IDataObject*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
        if (HRESULT offered = QueryGetData(format); offered != S_OK) return offered;
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = dropFiles(paths_);
        medium->pUnkForRelease = nullptr;
        return medium->hGlobal != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
        if (format == nullptr) return E_INVALIDARG;
        if (format->cfFormat != CF_HDROP) return DV_E_FORMATETC;
        if (!(format->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    std::vector<std::wstring> paths_;
    ULONG references_ = 1;
};

// Wine's COM looks classes up under HKEY_LOCAL_MACHINE\Software\Classes only;
// Windows merges the user's classes in. The class the program wrote for the
// user is copied there as it stands.
bool mirrorClassForWine(const std::string& server) {
    const std::wstring key = toWide(std::string(kDropTargetServerKey));
    HKEY opened = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    const std::wstring text = toWide(server);
    const LSTATUS set = RegSetValueExW(opened, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(opened);
    return set == ERROR_SUCCESS;
}

int registerEntry(const std::wstring& result, const std::wstring& program) {
    std::string report;
    Error error = context_menu::install(fromWide(program), "Send to Corvenna");
    report += line("install", error ? error.text() : "ok");
    Result<std::optional<std::string>> clsid = readRegistryStringAt(kDropTargetVerbKey, "CLSID");
    Result<std::optional<std::string>> server = readRegistryStringAt(kDropTargetServerKey, "");
    const std::string serverText = server && *server ? **server : "";
    report += line("clsid", clsid && *clsid ? **clsid : "");
    report += line("server", serverText);
    const bool mirrored = !serverText.empty() && mirrorClassForWine(serverText);
    report += line("mirrored", mirrored ? "1" : "0");
    writeFile(result, report);
    return error || !mirrored ? 1 : 0;
}

std::vector<std::wstring> readList(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::vector<std::wstring> paths;
    for (std::string text; std::getline(in, text);) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (!text.empty()) paths.push_back(toWide(text));
    }
    return paths;
}

int drop(const std::wstring& result, const std::wstring& listFile) {
    std::string report;
    auto finish = [&](int code) {
        writeFile(result, report);
        return code;
    };
    std::vector<std::wstring> paths = readList(listFile);
    report += line("paths", std::to_string(paths.size()));
    Result<std::optional<std::string>> stored = readRegistryStringAt(kDropTargetVerbKey, "CLSID");
    if (!stored || !*stored) return finish((report += line("error", "no DropTarget class in the entry"), 1));
    CLSID clsid{};
    if (FAILED(CLSIDFromString(toWide(**stored).c_str(), &clsid))) {
        return finish((report += line("error", "the entry's class is no CLSID"), 1));
    }
    if (FAILED(OleInitialize(nullptr))) return finish((report += line("error", "OleInitialize"), 1));
    IDropTarget* target = nullptr;
    HRESULT created = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDropTarget,
                                       reinterpret_cast<void**>(&target));
    report += line("create", hex(created));
    int code = 1;
    if (SUCCEEDED(created)) {
        auto* data = new FileList(std::move(paths));
        POINTL point{10, 10};
        DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
        HRESULT entered = target->DragEnter(data, MK_LBUTTON, point, &effect);
        report += line("enter", hex(entered)) + line("enter_effect", std::to_string(effect));
        if (SUCCEEDED(entered) && effect != DROPEFFECT_NONE) {
            ULONGLONG started = GetTickCount64();
            HRESULT dropped = target->Drop(data, 0, point, &effect);
            report += line("drop", hex(dropped)) + line("drop_effect", std::to_string(effect)) +
                      line("drop_millis", std::to_string(GetTickCount64() - started));
            code = SUCCEEDED(dropped) && effect == DROPEFFECT_COPY ? 0 : 1;
        }
        target->Release();
        data->Release();
    }
    OleUninitialize();
    return finish(code);
}

int run(int argc, wchar_t** argv) {
    if (argc == 4 && std::wstring(argv[1]) == L"register") return registerEntry(argv[2], argv[3]);
    if (argc == 4 && std::wstring(argv[1]) == L"drop") return drop(argv[2], argv[3]);
    return 2;
}

}  // namespace
}  // namespace ambrix::desktop

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    return argv != nullptr ? ambrix::desktop::run(argc, argv) : 2;
}
