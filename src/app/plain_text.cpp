#include "app/plain_text.h"

#include <string_view>

#include "netlan/stream.h"

namespace ambrix::app {
namespace {

// The sentence of a failure kind; empty for FailureKind::other.
std::string_view reasonKey(FailureKind kind) {
    switch (kind) {
        case FailureKind::connectionRefused: return "error.refused";
        case FailureKind::connectionReset: return "error.reset";
        case FailureKind::timedOut: return "error.timed_out";
        case FailureKind::unreachable: return "error.unreachable";
        case FailureKind::notFound: return "error.not_found";
        case FailureKind::accessDenied: return "error.denied";
        case FailureKind::diskFull: return "error.disk_full";
        case FailureKind::other: break;
    }
    return {};
}

// The core of an error that is not the program's own: the system's failure
// plainly, the program's stream failures as sentences, anything else as its
// text. `whole` tells whether that text already holds every place.
std::string plainCore(const i18n::Language& lang, const Error& error, bool& whole) {
    whole = false;
    if (const SystemErrorNode* system = error.find<SystemErrorNode>()) {
        std::string detail = systemErrorText(system->code());
        std::string_view reason = reasonKey(failureKind(system->code()));
        if (reason.empty()) return detail;
        return lang.render(i18n::msg("error.with_system_text", "reason", lang.t(reason), "detail", detail));
    }
    if (error.is(netlan::errTimeout())) return lang.t("error.timed_out");
    if (error.is(errUnexpectedEOF()) || error.is(errEOF())) return lang.t("error.reset");
    whole = true;
    return error.text();
}

i18n::Value plainValue(const i18n::Language& lang, const i18n::Value& value) {
    if (const auto* message = std::get_if<i18n::Message>(&value.storage())) return plainText(lang, *message);
    if (const auto* error = std::get_if<Error>(&value.storage())) return plainError(lang, *error);
    return value;
}

}  // namespace

std::string plainText(const i18n::Language& lang, const i18n::Message& message) {
    if (!message.args || message.args->empty()) return lang.render(message);
    i18n::ArgMap args;
    for (const auto& [name, value] : *message.args) args.emplace(name, plainValue(lang, value));
    return lang.render(message.key, &args);
}

std::string plainError(const i18n::Language& lang, const Error& error) {
    if (!error) return lang.formatError(error);
    // As Language::formatError: the first error of the program's own speaks.
    if (const i18n::LocalError* local = i18n::findLocalError(error)) return plainText(lang, local->message);
    bool whole = false;
    std::string core = plainCore(lang, error, whole);
    if (whole) return core;
    std::string places;
    for (Error link = error; link; link = link.cause()) {
        if (const auto* place = dynamic_cast<const PlaceErrorNode*>(link.node())) places += place->place() + ": ";
    }
    return places + core;
}

}  // namespace ambrix::app
