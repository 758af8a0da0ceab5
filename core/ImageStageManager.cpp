/*
 * Gives the stage manager and its file-spec extension defaults in which each of two entry points
 * is written in terms of the other, so a subclass overrides only one. A per-object flag, set by
 * ReentryGuard for the length of a default and restored afterwards, shows when a default has been
 * re-entered through its partner. The inner call then gives up instead of recursing.
 */
#include "core/ImageStageManager.h"

#include "base/StatusCodes.h"

namespace Brevant {

namespace {
// Sets a flag for the duration of a default that may call back into itself.
class ReentryGuard {
public:
    // Keeps the earlier value so that nested guards restore it rather than clearing it.
    explicit ReentryGuard(bool& flag) : m_flag(flag), m_wasSet(flag) { m_flag = true; }
    ~ReentryGuard() { m_flag = m_wasSet; }
    bool wasSet() const { return m_wasSet; }

private:
    bool& m_flag;
    bool m_wasSet;
};
} // namespace

BV_STATUS BVIImageStageManager::createImageStage(std::uint32_t index, BVIImageStage** out)
{
    // The out pointer is cleared before the call, so a failing implementation leaves null.
    if (!out)
        return Status::badParameter;
    *out = nullptr;
    return createImageStageImpl(index, out);
}

BVIImageStage* BVIImageStageManager::createImageStagePointer(std::uint32_t index)
{
    ReentryGuard guard(m_inDefault);
    // This is reached from createImageStageImpl's default only when neither form is overridden, so
    // no stage is produced.
    if (guard.wasSet())
        return nullptr;
    BVIImageStage* stage = nullptr;
    if (createImageStageImpl(index, &stage) != Status::success)
        return nullptr;
    return stage;
}

BV_STATUS BVIImageStageManager::createImageStageImpl(std::uint32_t index, BVIImageStage** out)
{
    if (!out)
        return Status::badParameter;
    ReentryGuard guard(m_inDefault);
    *out = guard.wasSet() ? nullptr : createImageStagePointer(index);
    return *out ? Status::success : Status::failure;
}

BV_STATUS BVIImageStageManager::createOverviewImageStage(BVIImageStage** out)
{
    // There is no overview stage by default, reported as success with a null result.
    if (!out)
        return Status::badParameter;
    *out = nullptr;
    return Status::success;
}

namespace {
// Each file-spec pair answers through its other form by default, so a
// subclass overrides either one; the guard stops a pair that overrides neither.
template <typename OutForm>
BVFileSpec specThroughOutParameter(bool& inDefault, OutForm&& outForm)
{
    BVFileSpec spec;
    ReentryGuard guard(inDefault);
    if (!guard.wasSet())
        outForm(spec);
    return spec;
}

template <typename ValueForm>
BV_STATUS specThroughValue(bool& inDefault, BVFileSpec& out, ValueForm&& valueForm)
{
    ReentryGuard guard(inDefault);
    // Returns notImplemented when both forms of a pair are left at their defaults.
    if (guard.wasSet())
        return Status::notImplemented;
    out = valueForm();
    return Status::success;
}
} // namespace

BVFileSpec BVIImageStageManager2::getImageFileSpec(std::uint32_t index)
{
    return specThroughOutParameter(m_inDefault,
                                   [&](BVFileSpec& spec) { getImageFileSpec(index, spec); });
}

BV_STATUS BVIImageStageManager2::getImageFileSpec(std::uint32_t index, BVFileSpec& out)
{
    return specThroughValue(m_inDefault, out, [&] { return getImageFileSpec(index); });
}

BVFileSpec BVIImageStageManager2::getImageSecondaryFileSpec(std::uint32_t index)
{
    return specThroughOutParameter(
        m_inDefault, [&](BVFileSpec& spec) { getImageSecondaryFileSpec(index, spec); });
}

BV_STATUS BVIImageStageManager2::getImageSecondaryFileSpec(std::uint32_t index, BVFileSpec& out)
{
    return specThroughValue(m_inDefault, out, [&] { return getImageSecondaryFileSpec(index); });
}

} // namespace Brevant
