#pragma once
// Status codes, their messages, and the process-wide detail stack that
// carries placeholder arguments from a failure site to the front end.

#include <cstdint>
#include <span>
#include <string>

namespace Brevant {

using BV_STATUS = std::uint32_t;

// One row of the message table.
struct BVStatusMessageEntry {
    std::int32_t code;
    const char* message;
};

// The whole message table, in its stored (unsorted) order.
std::span<const BVStatusMessageEntry> getStatusMessageTable();

// Text for a code, merged with the top detail entry when it describes the
// same code. The text lives in one shared buffer, valid until the next call.
const char* getStatusMessage(BV_STATUS code);

namespace detail {
// The same lookup over any table; lets tests drive the merge with their own rows.
const char* getStatusMessage(std::span<const BVStatusMessageEntry> table, BV_STATUS code);
} // namespace detail

// Process-wide stack of failure details. Used from one thread only.
class BVStatusData {
public:
    static BV_STATUS initialize();
    static void terminate();
    static bool exists();

    static void push(BV_STATUS code);
    static void setText(BV_STATUS code, const char* text);
    static void addString(const char* text);
    static void addString(const std::string& text);
    static void addInt(std::uint32_t value);
    // Any path type with getPath() (BVFileSpec lives in io/, above this layer).
    template <class Path>
    static void addFileSpec(const Path& path)
    {
        addString(path.getPath());
    }

    // Used by the lookup; each returns 3070 when there is no top entry.
    static BV_STATUS topCode(BV_STATUS& code);
    static BV_STATUS topText(std::string& text);
    static BV_STATUS takeArgument(std::string& text);
    static BV_STATUS pop();
};

} // namespace Brevant
