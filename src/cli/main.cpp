// ambrix: the command-line front end on the same core as the window.
//
//   ambrix receive [--folder DIR] [--name NAME] [--id ID]
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "cli/platform.h"
#include "i18n/catalog.h"
#include "netlan/receiver.h"

namespace ambrix::cli {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "usage:\n"
    "  ambrix receive [--folder DIR] [--name NAME] [--id ID]\n"
    "      Receives files until Ctrl+C. Defaults: the Downloads folder plus\n"
    "      \"Ambrix\", the host name, and a new random ID.\n";

void printLine(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

int usageError(std::string_view problem) {
    printLine(stderr, "ambrix: " + std::string(problem));
    std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
    return kExitUsage;
}

struct ReceiveOptions {
    std::string folder;
    std::string name;
    std::string id;
};

// Parses "--option VALUE" and "--option=VALUE"; the problem text on failure.
std::optional<std::string> parseReceiveOptions(const std::vector<std::string>& arguments, ReceiveOptions& options) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        std::string_view option = argument.substr(0, argument.find('='));
        std::string* target = option == "--folder" ? &options.folder
                              : option == "--name" ? &options.name
                              : option == "--id"   ? &options.id
                                                   : nullptr;
        if (!target) return "unknown argument \"" + std::string(argument) + "\"";
        if (option.size() < argument.size()) {
            *target = std::string(argument.substr(option.size() + 1));
        } else if (i + 1 < arguments.size()) {
            *target = arguments[++i];
        } else {
            return std::string(option) + " needs a value";
        }
    }
    return std::nullopt;
}

// A version-4 UUID in its 36-character text form.
Result<std::string> newInstanceId() {
    std::uint8_t bytes[16];
    if (Error err = randomBytes(bytes)) return err;
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += "0123456789abcdef"[bytes[i] >> 4];
        text += "0123456789abcdef"[bytes[i] & 15];
    }
    return text;
}

int fail(const Error& err) {
    printLine(stderr, "ambrix: " + i18n::builtinEnglish().FormatError(err));
    return kExitFailure;
}

// Prints the status and progress lines whenever they change.
class StatePrinter {
public:
    void print(const netlan::ReceiverState& state) {
        const i18n::Language& english = i18n::builtinEnglish();
        show(english.Render(state.Status), status_);
        show(english.Render(state.Progress), progress_);
    }

private:
    static void show(std::string text, std::string& last) {
        if (text == last) return;
        last = std::move(text);
        if (!last.empty()) printLine(stdout, last);
    }
    std::string status_;
    std::string progress_;
};

int receive(const std::vector<std::string>& arguments) {
    ReceiveOptions options;
    if (std::optional<std::string> problem = parseReceiveOptions(arguments, options)) return usageError(*problem);
    if (options.id.empty()) {
        Result<std::string> id = newInstanceId();
        if (!id) return fail(id.error());
        options.id = *id;
    }
    if (options.name.empty()) options.name = hostName();
    if (options.name.empty()) options.name = "Ambrix";
    if (options.folder.empty()) options.folder = defaultReceiveFolder();
    if (options.folder.empty()) return usageError("no home folder is known: give --folder");

    const Context& interrupted = stopOnInterrupt();
    Result<std::unique_ptr<netlan::Receiver>> receiver =
        netlan::Receiver::NewReceiver(options.id, options.name, options.folder);
    if (!receiver) return fail(receiver.error());
    StatePrinter printer;
    while (!interrupted.waitDone(std::chrono::milliseconds(100))) printer.print((*receiver)->Snapshot());
    (*receiver)->Stop();
    printer.print((*receiver)->Snapshot());
    return kExitOk;
}

int run(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return usageError("no command given");
    std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    if (arguments[0] == "receive") return receive(rest);
    if (arguments[0] == "--help" || arguments[0] == "help") {
        std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
        return kExitOk;
    }
    return usageError("unknown command \"" + arguments[0] + "\"");
}

}  // namespace
}  // namespace ambrix::cli

int main(int argc, char** argv) {
    ambrix::cli::prepareConsole();
    return ambrix::cli::run(ambrix::cli::utf8Arguments(argc, argv));
}
