/*
 * Builds messages from flat lists of names and values, and wraps or identifies localized errors.
 */
#include "i18n/message.h"

#include "base/fatal.h"

namespace ambrix::i18n {

Message makeMessage(std::string key, std::vector<Value> items) {
    Message message{std::move(key), nullptr};
    if (items.size() % 2 != 0) fatal("i18n.M expects key/value pairs");
    if (items.empty()) return message;
    auto args = std::make_shared<ArgMap>();
    for (std::size_t i = 0; i < items.size(); i += 2) {
        const std::string* name = items[i].text();
        if (!name) fatal("i18n.M argument name must be a string");
        (*args)[*name] = std::move(items[i + 1]);
    }
    message.args = std::move(args);
    return message;
}

Error wrapError(std::string key, Error cause) {
    // `cause` goes into both the argument and the chain. The two uses are evaluated in unspecified
    // order, so it is copied: moving it in one could leave the other empty.
    return Error(std::make_shared<LocalError>(msg(std::move(key), "error", cause), cause));
}

std::string_view errorKey(const Error& error) {
    const LocalError* local = findLocalError(error);
    return local ? std::string_view(local->message.key) : std::string_view();
}

}  // namespace ambrix::i18n
