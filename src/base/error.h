// Errors as values. An Error is a shared, immutable chain of links; the empty
// Error means "no error". Nothing in this system throws across a module boundary.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace ambrix {

class Error;

// One link of an error chain. Links never change after construction, so a chain
// may be read from any thread.
class ErrorNode {
public:
    virtual ~ErrorNode() = default;
    // The text of this link, including whatever text of its cause it shows.
    virtual std::string text() const = 0;
    // The next link of the chain (the wrapped cause), or the empty Error.
    virtual Error cause() const;
};

class Error {
public:
    Error() = default;
    explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

    explicit operator bool() const { return node_ != nullptr; }
    // The error's text; empty for the empty Error.
    std::string text() const;
    // The wrapped cause, or the empty Error.
    Error cause() const;
    const ErrorNode* node() const { return node_.get(); }

    // The first link of type T along the chain (this error, then each cause).
    template <class T>
    const T* find() const {
        for (Error e = *this; e; e = e.cause()) {
            if (auto* hit = dynamic_cast<const T*>(e.node_.get())) return hit;
        }
        return nullptr;
    }
    // True when `target` (the very same link) is somewhere in this chain.
    bool is(const Error& target) const;

    // Identity: two Errors are equal when they hold the same link.
    friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

private:
    std::shared_ptr<const ErrorNode> node_;
};

// A plain error with a fixed text and no cause.
Error makeError(std::string text);

// An operating-system error: its code and the system's own text for it.
class SystemErrorNode final : public ErrorNode {
public:
    SystemErrorNode(long code, std::string text) : code_(code), text_(std::move(text)) {}
    std::string text() const override { return text_; }
    long code() const { return code_; }

private:
    long code_;
    std::string text_;
};
Error systemError(long code, std::string text);

// The system's own text for an error code: errno values on POSIX systems, Win32
// and Winsock codes on Windows.
std::string systemErrorText(long code);

// The failures a user meets often, told apart by the system's code (errno
// values on POSIX systems, Win32 and Winsock codes on Windows), so that they
// can be said plainly; other for every code not named here.
enum class FailureKind {
    other,
    connectionRefused,  // nothing listens at the other end
    connectionReset,    // the other end closed or dropped the connection
    timedOut,           // the other end stopped answering
    unreachable,        // no route to the other end, or the network is down
    notFound,           // no such file or folder
    accessDenied,       // no permission
    diskFull,           // no room on the disk (or over the quota)
};
FailureKind failureKind(long code);

// systemError(code, "<operation> <subject>: <system text>"), as in
// "open C:\x\a.txt: Access is denied."
Error operationError(std::string_view operation, std::string_view subject, long code);

// An error at a place the user knows, such as an adapter by its name and
// address: its text is "PLACE: CAUSE" (as errorf's "%s: %w" would make it),
// and the place stays readable on its own where the cause is told in other
// words.
class PlaceErrorNode final : public ErrorNode {
public:
    PlaceErrorNode(std::string place, Error cause) : place_(std::move(place)), cause_(std::move(cause)) {}
    std::string text() const override;
    Error cause() const override { return cause_; }
    const std::string& place() const { return place_; }

private:
    std::string place_;
    Error cause_;
};
Error placeError(std::string place, Error cause);

// One argument of errorf.
using FormatArg = std::variant<std::int64_t, std::string_view, Error>;

// Formats like "%s (%s): %w": %d takes an integer, %s a text, %q a text quoted
// with backslash escapes, %w an Error whose text is shown and which stays reachable
// as the cause; %% is a percent sign. At most one %w is used as the cause.
// A verb whose argument is missing or of the wrong kind shows as "%!v(...)";
// this never fails.
Error errorf(std::string_view format, std::initializer_list<FormatArg> args);

// The stream errors every reader and writer shares; compare with Error::is.
const Error& errEOF();            // "EOF": the stream ended before a field began
const Error& errUnexpectedEOF();  // "unexpected EOF": the stream ended inside a field
const Error& errShortWrite();     // "short write"
const Error& errNoProgress();     // "multiple Read calls return no data or error"

}  // namespace ambrix
