// Started by elevated_win32_test through the elevated run: appends one line
// to elevated_probe.log beside itself, its arguments as CommandLineToArgvW
// reads them (each in brackets), and ends with the exit code that
// "--exit N" asks for, else 0.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

int main() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) return 100;
    std::wstring line;
    unsigned long exitCode = 0;
    for (int i = 1; i < count; ++i) {
        line += L"[" + std::wstring(arguments[i]) + L"]";
        if (std::wcscmp(arguments[i], L"--exit") == 0 && i + 1 < count) exitCode = std::wcstoul(arguments[i + 1], nullptr, 10);
    }
    LocalFree(arguments);

    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 101;
    std::wstring log(path, length);
    log = log.substr(0, log.find_last_of(L'\\') + 1) + L"elevated_probe.log";
    FILE* file = _wfopen(log.c_str(), L"ab");
    if (file == nullptr) return 102;
    // UTF-16 in the file: the test compares it as it wrote it.
    line += L"\n";
    std::fwrite(line.data(), sizeof(wchar_t), line.size(), file);
    std::fclose(file);
    return static_cast<int>(exitCode);
}
