// kvstatus CODE...: prints the message of each status code.

#include "ToolSupport.h"

#include "base/Status.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Accepts decimal codes as printed in messages (signed) or as stored (unsigned).
bool parseCode(const char* text, Brevant::BV_STATUS& code)
{
    // A null or empty argument is rejected before strtoll runs.
    if (!text || *text == '\0')
        return false;
    // errno must be cleared first, because strtoll sets it only on overflow.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // Rejects overflow, text with no digits, and trailing characters such as "12x".
    if (errno != 0 || end == text || *end != '\0')
        return false;
    // Both the signed and the unsigned 32-bit spellings pass, so both -1 and 4294967295 are
    // accepted.
    if (value < INT32_MIN || value > static_cast<long long>(UINT32_MAX))
        return false;
    code = static_cast<Brevant::BV_STATUS>(value);
    return true;
}

constexpr const char* kUsage =
    "Usage: kvstatus CODE...\n"
    "Prints the message of each status code, given as printed in messages (signed) or as\n"
    "stored (unsigned).\n"
    "\n"
    "Options:\n";

} // namespace

int main(int argc, char** argv)
{
    Brevant::Tools::answerHelpOrVersion(argc, argv, "kvstatus", kUsage);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kvstatus CODE...\n");
        return 2;
    }
    std::vector<Brevant::BV_STATUS> codes;
    // Every argument is checked before anything is printed, so one bad code yields only the error
    // and exit 2.
    for (int i = 1; i < argc; ++i) {
        Brevant::BV_STATUS code = 0;
        if (!parseCode(argv[i], code)) {
            std::fprintf(stderr, "kvstatus: not a status code: %s\n", argv[i]);
            return 2;
        }
        codes.push_back(code);
    }
    for (const Brevant::BV_STATUS code : codes)
        std::printf("%d: %s\n", static_cast<int>(static_cast<std::int32_t>(code)), Brevant::getStatusMessage(code));
    return 0;
}
