#include "storage/unique_file.h"

#include <array>

#include "i18n/message.h"
#include "wire/protocol.h"

namespace ambrix::storage {
namespace {

std::string_view trimTrailingBlanksAndDots(std::string_view text) {
    std::size_t end = text.find_last_not_of(" .");
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

std::string asciiUpper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

bool isReservedDeviceName(std::string_view base) {
    constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    constexpr std::array<std::string_view, 3> kSuperscriptDigits = {"\u00B9", "\u00B2", "\u00B3"};
    for (std::string_view device : kDevices) {
        if (base == device) return true;
    }
    if (!base.starts_with("COM") && !base.starts_with("LPT")) return false;
    std::string_view rest = base.substr(3);
    if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') return true;
    for (std::string_view digit : kSuperscriptDigits) {
        if (rest == digit) return true;
    }
    return false;
}

struct StemAndExtension {
    std::string_view stem;
    std::string_view extension;
};

StemAndExtension splitAtLastDot(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

std::string candidateName(const StemAndExtension& parts, int number) {
    std::string candidate(parts.stem);
    candidate.append(" (").append(std::to_string(number)).append(")").append(parts.extension);
    return candidate;
}

}  // namespace

std::string windowsSafeFileName(std::string_view name) {
    std::string safe(trimTrailingBlanksAndDots(wire::SafeFileName(name)));
    if (safe.empty()) safe = "file";
    std::string_view base = std::string_view(safe).substr(0, safe.find('.'));
    if (isReservedDeviceName(asciiUpper(trimTrailingBlanksAndDots(base)))) return "file_" + safe;
    return safe;
}

Result<UniqueFile> createUnique(std::string_view folder, std::string_view name) {
    const std::string safe = windowsSafeFileName(name);
    const StemAndExtension parts = splitAtLastDot(safe);
    for (int i = 0; i < kMaxNameCandidates; ++i) {
        std::string candidate = i == 0 ? safe : candidateName(parts, i);
        std::string path = fs::join(folder, candidate);
        Result<fs::File> created = fs::createExclusive(path, fs::Access::owner);
        if (created.ok()) return UniqueFile{std::move(created).value(), std::move(path), std::move(candidate)};
        if (fs::conditionOf(created.error()) != fs::Condition::exists) {
            return i18n::WrapError("error.file_create", created.error());
        }
    }
    return i18n::NewError("error.file_names_full");
}

}  // namespace ambrix::storage
