#include "base/error.h"

#include <charconv>

#include "base/unicode.h"

namespace ambrix {
namespace {

class TextErrorNode final : public ErrorNode {
public:
    explicit TextErrorNode(std::string text) : text_(std::move(text)) {}
    std::string text() const override { return text_; }

private:
    std::string text_;
};

class FormattedErrorNode final : public ErrorNode {
public:
    FormattedErrorNode(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
    std::string text() const override { return text_; }
    Error cause() const override { return cause_; }

private:
    std::string text_;
    Error cause_;
};

// The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of room
// and ec needs no check. The digits are not null-terminated; end marks where they stop.
void appendInteger(std::string& out, std::int64_t value) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, end);
}

void appendBadVerb(std::string& out, char verb) {
    out += "%!";
    out += verb;
    out += "(BADARG)";
}

}  // namespace

// Defined here because Error is still an incomplete type where ErrorNode is declared.
Error ErrorNode::cause() const { return Error(); }

std::string Error::text() const { return node_ ? node_->text() : std::string(); }

Error Error::cause() const { return node_ ? node_->cause() : Error(); }

// An empty target is never found, even in an empty chain: the loop ends at the empty Error before
// comparing it.
bool Error::is(const Error& target) const {
    for (Error e = *this; e; e = e.cause()) {
        if (e == target) return true;
    }
    return false;
}

Error makeError(std::string text) { return Error(std::make_shared<TextErrorNode>(std::move(text))); }

Error systemError(long code, std::string text) {
    return Error(std::make_shared<SystemErrorNode>(code, std::move(text)));
}

Error operationError(std::string_view operation, std::string_view subject, long code) {
    std::string text(operation);
    text.append(1, ' ').append(subject).append(": ").append(systemErrorText(code));
    return systemError(code, std::move(text));
}

std::string PlaceErrorNode::text() const { return place_ + ": " + (cause_ ? cause_.text() : std::string("<nil>")); }

Error placeError(std::string place, Error cause) {
    return Error(std::make_shared<PlaceErrorNode>(std::move(place), std::move(cause)));
}

// Arguments are consumed in order, one per verb; %% takes none, a mismatched verb still uses up
// its argument, and surplus arguments are ignored. The format "%d of %s" with the one argument 3
// gives "3 of %!s(MISSING)".
Error errorf(std::string_view format, std::initializer_list<FormatArg> args) {
    std::string out;
    Error cause;
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        // A lone % at the end stands for itself.
        if (c != '%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        char verb = format[++i];
        if (verb == '%') {
            out += '%';
            continue;
        }
        if (next == args.end()) {
            out += "%!";
            out += verb;
            out += "(MISSING)";
            continue;
        }
        const FormatArg& arg = *next++;
        if (verb == 'd' && std::holds_alternative<std::int64_t>(arg)) {
            appendInteger(out, std::get<std::int64_t>(arg));
        } else if (verb == 's' && std::holds_alternative<std::string_view>(arg)) {
            out += std::get<std::string_view>(arg);
        } else if (verb == 'q' && std::holds_alternative<std::string_view>(arg)) {
            out += quote(std::get<std::string_view>(arg));
        } else if ((verb == 'w' || verb == 's') && std::holds_alternative<Error>(arg)) {
            const Error& error = std::get<Error>(arg);
            out += error ? error.text() : std::string("<nil>");
            // Only the first non-empty %w becomes the cause; a later one adds just its text, as
            // does an Error under %s.
            if (verb == 'w' && !cause) cause = error;
        } else {
            appendBadVerb(out, verb);
        }
    }
    return Error(std::make_shared<FormattedErrorNode>(std::move(out), std::move(cause)));
}

const Error& errEOF() {
    static const Error& error = *new Error(makeError("EOF"));  // never destroyed: used during exit
    return error;
}

const Error& errUnexpectedEOF() {
    static const Error& error = *new Error(makeError("unexpected EOF"));  // never destroyed: used during exit
    return error;
}

const Error& errShortWrite() {
    static const Error& error = *new Error(makeError("short write"));  // never destroyed: used during exit
    return error;
}

const Error& errNoProgress() {
    static const Error& error = *new Error(makeError("multiple Read calls return no data or error"));  // never destroyed: used during exit
    return error;
}

}  // namespace ambrix
