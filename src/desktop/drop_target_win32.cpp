// The drop target's registration (registry.h) and its COM local server
// (ole32): one class object, one IDropTarget per request, one drop taken.
#include <windows.h>
#include <ole2.h>

#include <algorithm>
#include <cstring>

#include "desktop/drop_target.h"
#include "desktop/handoff.h"
#include "desktop/registry.h"
#include "base/context.h"
#include "base/unicode.h"

namespace ambrix::desktop {

namespace {

// kDropTargetClsid as the system's record.
constexpr CLSID kClassId = {0x0428cf11, 0x4043, 0x4bf2, {0xac, 0x98, 0xd4, 0x68, 0x11, 0xf7, 0xf6, 0x06}};

// The server's pump checks its deadlines this often.
constexpr UINT kTickMillis = 50;
// After a drop, how long the server waits for Explorer to let go of the object
// before it goes on without (the paths are taken already).
constexpr std::chrono::milliseconds kReleaseGrace{2000};

Error writeString(std::string_view key, std::string_view name, std::string_view text) {
    Result<RegistryKey> opened = createRegistryKey(key);
    if (!opened) return opened.error();
    return setRegistryString(*opened, name, text);
}

Error comError(std::string_view operation, HRESULT result) {
    return operationError(operation, "drop target", static_cast<long>(result));
}

// What the objects of one server run report to its pump. GUI thread only:
// COM calls an apartment-threaded server from its message loop.
struct DropRun {
    bool objectMade = false;
    bool objectGone = false;
    bool dropped = false;
    std::vector<std::string> paths;
    SteadyClock::time_point droppedAt;
};

// The paths of the data object's CF_HDROP, read through dropFilePaths.
Result<std::vector<std::string>> droppedPaths(IDataObject* data) {
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    HRESULT got = data->GetData(&format, &medium);
    if (FAILED(got)) return comError("GetData", got);
    Result<std::vector<std::string>> paths = makeError("damaged file list");
    if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal != nullptr) {
        const SIZE_T size = GlobalSize(medium.hGlobal);
        if (const void* bytes = GlobalLock(medium.hGlobal)) {
            paths = dropFilePaths(std::string_view(static_cast<const char*>(bytes), size), kMaxLaunchPaths + 1);
            GlobalUnlock(medium.hGlobal);
        }
    }
    ReleaseStgMedium(&medium);
    return paths;
}

class DropTarget final : public IDropTarget {
public:
    explicit DropTarget(DropRun& run) : run_(run) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDropTarget)) {
            *out = static_cast<IDropTarget*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            run_.objectGone = true;
            delete this;
        }
        return left;
    }

    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
        return offerCopy(effect);
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override { return offerCopy(effect); }
    HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }

    // Takes the paths and returns at once: Explorer waits for this call, the
    // hand-off comes after the pump.
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        if (effect == nullptr) return E_INVALIDARG;
        if (data == nullptr || run_.dropped) {
            *effect = DROPEFFECT_NONE;
            return data == nullptr ? E_INVALIDARG : S_OK;
        }
        Result<std::vector<std::string>> paths = droppedPaths(data);
        if (!paths) {
            *effect = DROPEFFECT_NONE;
            return E_FAIL;
        }
        run_.paths = std::move(paths).value();
        run_.dropped = true;
        run_.droppedAt = SteadyClock::now();
        *effect = DROPEFFECT_COPY;
        return S_OK;
    }

private:
    static HRESULT offerCopy(DWORD* effect) {
        if (effect == nullptr) return E_INVALIDARG;
        *effect = DROPEFFECT_COPY;
        return S_OK;
    }

    DropRun& run_;
    ULONG references_ = 1;
};

// The class object: lives on the server's stack for the whole pump.
class DropTargetFactory final : public IClassFactory {
public:
    explicit DropTargetFactory(DropRun& run) : run_(run) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto* target = new DropTarget(run_);
        HRESULT asked = target->QueryInterface(iid, out);
        target->Release();
        if (SUCCEEDED(asked)) run_.objectMade = true;
        return asked;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    DropRun& run_;
};

// Whether the pump is done: a drop whose object was let go (or that waited
// long enough), an object let go without a drop, or a deadline.
bool pumpDone(const DropRun& run, SteadyClock::time_point started, const DropTargetTiming& timing) {
    const SteadyClock::time_point now = SteadyClock::now();
    if (run.dropped) return run.objectGone || now - run.droppedAt >= kReleaseGrace;
    if (run.objectGone) return true;
    if (!run.objectMade && now - started >= timing.forObject) return true;
    return now - started >= timing.forDrop;
}

// OleInitialize for this thread until the end of the scope.
class OleApartment {
public:
    OleApartment() : result_(OleInitialize(nullptr)) {}
    ~OleApartment() {
        if (SUCCEEDED(result_)) OleUninitialize();
    }
    OleApartment(const OleApartment&) = delete;
    OleApartment& operator=(const OleApartment&) = delete;
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

}  // namespace

Error installDropTarget(std::string_view executable) {
    Result<std::string> server = dropTargetServerCommand(executable);
    if (!server) return server.error();
    if (Error failed = writeString(kDropTargetClassKey, "", kDropTargetName)) return failed;
    if (Error failed = writeString(kDropTargetServerKey, "", *server)) return failed;
    return writeString(kDropTargetVerbKey, "CLSID", kDropTargetClsid);
}

Error removeDropTarget() {
    Error verb = deleteRegistryTree(kDropTargetVerbKey);
    Error server = deleteRegistryTree(kDropTargetClassKey);
    return verb ? verb : server;
}

Result<bool> completeDropTarget(std::string_view executable) {
    MenuState menu = context_menu::state(executable);
    if (menu.error) return menu.error;
    if (!menu.ours) return false;
    Result<std::string> server = dropTargetServerCommand(executable);
    if (!server) return server.error();
    Result<std::optional<std::string>> stored = readRegistryStringAt(kDropTargetServerKey, "");
    Result<std::optional<std::string>> clsid = readRegistryStringAt(kDropTargetVerbKey, "CLSID");
    const bool complete = stored && *stored && sameCommand(**stored, *server) && clsid && *clsid &&
                          toLower(**clsid) == toLower(kDropTargetClsid);
    if (complete) return false;
    if (Error failed = installDropTarget(executable)) return failed;
    notifyAssociationsChanged();
    return true;
}

Result<std::vector<std::string>> serveDropTarget(const DropTargetTiming& timing) {
    // Before the apartment: its end releases what clients still hold, and
    // those objects report to the run.
    DropRun run;
    OleApartment apartment;
    if (FAILED(apartment.result())) return comError("OleInitialize", apartment.result());
    DropTargetFactory factory(run);
    DWORD cookie = 0;
    HRESULT registered =
        CoRegisterClassObject(kClassId, &factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &cookie);
    if (FAILED(registered)) return comError("CoRegisterClassObject", registered);

    const SteadyClock::time_point started = SteadyClock::now();
    const UINT_PTR tick = SetTimer(nullptr, 0, kTickMillis, nullptr);
    MSG message{};
    while (!pumpDone(run, started, timing) && GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (tick != 0) KillTimer(nullptr, tick);
    CoRevokeClassObject(cookie);
    return std::move(run.paths);
}

}  // namespace ambrix::desktop
