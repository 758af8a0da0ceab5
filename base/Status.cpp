// Status message lookup and the process-wide stack of failure details.

#include "base/Status.h"

#include "base/StatusCodes.h"

#include <cstdio>
#include <deque>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace Brevant {

namespace {

constexpr std::size_t kMessageBufferSize = 4096;
constexpr const char* kUnknownStatus = "unknown status";

// One shared result buffer; a returned text stays valid until the next lookup.
char g_messageBuffer[kMessageBufferSize];

struct StatusEntry {
    BV_STATUS code = 0;
    std::string extraText; // empty when absent: empty texts are never stored
    std::deque<std::string> arguments;
};

std::unique_ptr<std::vector<StatusEntry>> g_stack;

StatusEntry* topEntry()
{
    if (!g_stack || g_stack->empty())
        return nullptr;
    return &g_stack->back();
}

void addArgument(std::string_view text)
{
    StatusEntry* top = topEntry();
    if (!top || text.empty())
        return;
    try {
        top->arguments.emplace_back(text);
    } catch (const std::bad_alloc&) {
        // A detail that cannot be kept is dropped; the code still travels.
    }
}

// Appends into a fixed buffer, cutting whatever does not fit; the text is
// always terminated.
class BoundedText {
public:
    explicit BoundedText(std::span<char> buffer) : m_buffer(buffer) { m_buffer[0] = '\0'; }

    void append(std::string_view text)
    {
        const std::size_t room = m_buffer.size() - 1 - m_length;
        const std::size_t count = text.size() < room ? text.size() : room;
        text.copy(m_buffer.data() + m_length, count);
        m_length += count;
        m_buffer[m_length] = '\0';
    }

    void append(char c) { append(std::string_view(&c, 1)); }

    const char* c_str() const { return m_buffer.data(); }

private:
    std::span<char> m_buffer;
    std::size_t m_length = 0;
};

bool isPlaceholder(char c)
{
    return c == 'F' || c == 'd' || c == 'f' || c == 's' || c == 'u';
}

const char* findMessage(std::span<const BVStatusMessageEntry> table, BV_STATUS code)
{
    const auto signedCode = static_cast<std::int32_t>(code);
    for (const BVStatusMessageEntry& entry : table) {
        if (entry.code == signedCode)
            return entry.message ? entry.message : "";
    }
    return kUnknownStatus;
}

// Fills the placeholders of the message with the top entry's arguments, oldest
// first; placeholders left without an argument are kept as they are.
void mergeArguments(BoundedText& out, const char* message)
{
    for (const char* p = message; *p != '\0'; ++p) {
        if (*p != '%') {
            out.append(*p);
            continue;
        }
        const char next = p[1];
        if (next == '\0')
            break;
        ++p;
        if (!isPlaceholder(next)) {
            out.append(next);
            continue;
        }
        std::string argument;
        if (BVStatusData::takeArgument(argument) == Status::success) {
            out.append(argument);
        } else {
            out.append('%');
            out.append(next);
        }
    }
}

} // namespace

const char* detail::getStatusMessage(std::span<const BVStatusMessageEntry> table, BV_STATUS code)
{
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, " [%d]", static_cast<int>(static_cast<std::int32_t>(code)));

    const char* message = findMessage(table, code);
    BoundedText out(g_messageBuffer);

    BV_STATUS topCode = 0;
    if (BVStatusData::topCode(topCode) != Status::success || topCode != code) {
        out.append(message);
        out.append(suffix);
        return out.c_str();
    }

    mergeArguments(out, message);
    out.append(suffix);

    std::string extraText;
    if (BVStatusData::topText(extraText) == Status::success && !extraText.empty()) {
        out.append(" (");
        out.append(extraText);
        out.append(')');
    }
    BVStatusData::pop();
    return out.c_str();
}

const char* getStatusMessage(BV_STATUS code)
{
    return detail::getStatusMessage(getStatusMessageTable(), code);
}

BV_STATUS BVStatusData::initialize()
{
    if (g_stack)
        return Status::success;
    try {
        g_stack = std::make_unique<std::vector<StatusEntry>>();
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
    return Status::success;
}

void BVStatusData::terminate()
{
    g_stack.reset();
}

bool BVStatusData::exists()
{
    return g_stack != nullptr;
}

void BVStatusData::push(BV_STATUS code)
{
    if (!g_stack)
        return;
    try {
        g_stack->push_back(StatusEntry{code, {}, {}});
    } catch (const std::bad_alloc&) {
        // Without an entry the lookup simply shows the plain message.
    }
}

void BVStatusData::setText(BV_STATUS code, const char* text)
{
    if (!g_stack)
        return;
    if (g_stack->empty())
        push(code);
    StatusEntry* top = topEntry();
    if (!top || !text || *text == '\0')
        return;
    try {
        top->extraText = text;
    } catch (const std::bad_alloc&) {
        // Keep whatever text the entry had.
    }
}

void BVStatusData::addString(const char* text)
{
    if (text)
        addArgument(text);
}

void BVStatusData::addString(const std::string& text)
{
    addArgument(text);
}

void BVStatusData::addInt(std::uint32_t value)
{
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<std::int32_t>(value)));
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text)
        return;
    addArgument(std::string_view(text, static_cast<std::size_t>(length)));
}

BV_STATUS BVStatusData::topCode(BV_STATUS& code)
{
    const StatusEntry* top = topEntry();
    if (!top)
        return Status::statusDataError;
    code = top->code;
    return Status::success;
}

BV_STATUS BVStatusData::topText(std::string& text)
{
    const StatusEntry* top = topEntry();
    if (!top)
        return Status::statusDataError;
    try {
        text = top->extraText;
    } catch (const std::bad_alloc&) {
        text.clear();
        return Status::outOfMemory;
    }
    return Status::success;
}

// Fails with "Failure" when the top entry has no argument left.
BV_STATUS BVStatusData::takeArgument(std::string& text)
{
    StatusEntry* top = topEntry();
    if (!top)
        return Status::statusDataError;
    if (top->arguments.empty())
        return Status::failure;
    text = std::move(top->arguments.front());
    top->arguments.pop_front();
    return Status::success;
}

BV_STATUS BVStatusData::pop()
{
    if (!topEntry())
        return Status::statusDataError;
    g_stack->pop_back();
    return Status::success;
}

} // namespace Brevant
