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

    bool empty() const { return m_length == 0; }
    char back() const { return m_length == 0 ? '\0' : m_buffer[m_length - 1]; }
    void popBack()
    {
        if (m_length > 0)
            m_buffer[--m_length] = '\0';
    }

    const char* c_str() const { return m_buffer.data(); }

private:
    std::span<char> m_buffer;
    std::size_t m_length = 0;
};

bool isPlaceholder(char c)
{
    return c == 'F' || c == 'd' || c == 'f' || c == 's' || c == 'u';
}

// What joins a placeholder to the words around it ("file: %F", "zone, %d").
bool isJoiner(char c)
{
    return c == ' ' || c == ':' || c == ',' || c == '-' || c == '=';
}

bool closes(char open, char close)
{
    return (open == '(' && close == ')') || (open == '[' && close == ']');
}

// Writes a message with its placeholders filled from the top entry, oldest
// argument first. A placeholder left without an argument is dropped with the
// joiners around it and brackets left empty, so "can't open file: %F" reads
// "can't open file" and never shows the placeholder itself.
class MessageWriter {
public:
    MessageWriter(BoundedText& out, bool useArguments) : m_out(out), m_useArguments(useArguments) {}

    void write(const char* message)
    {
        for (const char* p = message; *p != '\0'; ++p) {
            if (*p != '%') {
                put(*p);
                continue;
            }
            const char next = p[1];
            if (next == '\0')
                break;
            ++p;
            if (!isPlaceholder(next)) {
                put(next);
                continue;
            }
            std::string argument;
            if (m_useArguments && BVStatusData::takeArgument(argument) == Status::success) {
                for (const char c : argument)
                    putArgument(c);
                continue;
            }
            drop();
        }
        if (m_dropped)
            trimJoiners();
    }

private:
    void drop()
    {
        trimJoiners();
        m_dropped = true;
    }

    void trimJoiners()
    {
        while (!m_out.empty() && isJoiner(m_out.back()))
            m_out.popBack();
    }

    // Argument text goes out as it is; only the gap a dropped placeholder
    // left before it is closed.
    void putArgument(char c)
    {
        if (m_dropped)
            resumeAfterDrop();
        m_out.append(c);
    }

    void put(char c)
    {
        if (m_dropped) {
            if (isJoiner(c))
                return;
            if (closes(m_out.back(), c)) {
                m_out.popBack();
                trimJoiners();
                return;
            }
            resumeAfterDrop();
        }
        m_out.append(c);
    }

    void resumeAfterDrop()
    {
        m_dropped = false;
        const char last = m_out.back();
        if (!m_out.empty() && last != '(' && last != '[')
            m_out.append(' ');
    }

    BoundedText& m_out;
    bool m_useArguments;
    bool m_dropped = false;
};

const char* findMessage(std::span<const BVStatusMessageEntry> table, BV_STATUS code)
{
    const auto signedCode = static_cast<std::int32_t>(code);
    for (const BVStatusMessageEntry& entry : table) {
        if (entry.code == signedCode)
            return entry.message ? entry.message : "";
    }
    return kUnknownStatus;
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
        MessageWriter(out, false).write(message);
        out.append(suffix);
        return out.c_str();
    }

    MessageWriter(out, true).write(message);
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
