/*
 * One worker thread runs run(), while submit and cancel replace its queue under m_mutex and wake
 * it. The worker serves cache hits at once. Otherwise it retains the stage, unlocks and calls
 * read(), which installs the Delegates so the stage polls m_interrupt and reports progress.
 * Results collect in m_finished and m_failure for takeFinished and takeFailure, with one notifier
 * call per batch through publish. m_done and m_total feed progress().
 */
#include "viewer/TileRenderer.h"

#include "core/Pixel.h"
#include "core/SceneBuffer.h"
#include "base/Status.h"
#include "base/StatusCodes.h"

#include <algorithm>
#include <new>
#include <utility>

namespace Brevant::Viewer {

// The stage's hooks: the interrupt flag and the fraction of the current tile.
class TileRenderer::Delegates : public BVIInterruptDelegate, public BVIProgressDelegate {
public:
    explicit Delegates(TileRenderer& owner) : m_owner(owner) {}

    BV_STATUS checkInterrupt() override
    {
        // The stage calls this during a read; a raised m_interrupt makes it return failure, which
        // ends the read.
        return m_owner.m_interrupt.load(std::memory_order_relaxed) ? Status::failure
                                                                   : Status::success;
    }

    BV_STATUS setProgress(float fraction) override
    {
        m_owner.m_current.store(fraction, std::memory_order_relaxed);
        return Status::success;
    }

private:
    TileRenderer& m_owner;
};

TileRenderer::TileRenderer(TileCache& cache)
    : m_cache(cache), m_delegates(std::make_unique<Delegates>(*this)),
      m_worker([this] { run(); })
{
}

TileRenderer::~TileRenderer()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        m_queue.clear();
        // Setting m_stop wakes an idle worker, and m_interrupt ends a read in progress at its next
        // check, so the join does not wait out a whole tile.
        m_interrupt = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

void TileRenderer::setNotifier(std::function<void()> notify)
{
    const std::lock_guard lock(m_notifyMutex);
    m_notify = std::move(notify);
}

void TileRenderer::submit(BVIImageStage* stage, std::vector<TileRequest> tiles)
{
    {
        const std::lock_guard lock(m_mutex);
        const bool sameStage = m_stage.get() == stage;
        // After a failure, jobs for the same stage are ignored until a job for another stage
        // resets the failure.
        if (m_failed && sameStage)
            return;
        if (!sameStage) {
            m_failed = false;
            m_failure.reset();
        }
        // The tile being read goes on when the new view needs it as well.
        const auto needed = std::find_if(tiles.begin(), tiles.end(), [this](const TileRequest& t) {
            return m_inFlight && t.key == *m_inFlight;
        });
        // The tile in flight is interrupted when the new job lacks it or names another stage.
        if (m_inFlight && (needed == tiles.end() || !sameStage))
            m_interrupt = true;
        // A needed in-flight tile is dropped from the new queue because the running read will
        // deliver it.
        if (needed != tiles.end() && sameStage)
            tiles.erase(needed);
        if (!sameStage) {
            // The explicit retain gives m_stage its own count, as the worker does before building
            // hold.
            if (stage)
                stage->retain();
            // The worker holds its own reference while it reads.
            m_stage.reset(stage);
        }
        m_queue.assign(std::make_move_iterator(tiles.begin()), std::make_move_iterator(tiles.end()));
        m_done = 0;
        // The continuing in-flight tile counts toward the total: five new tiles plus a kept read
        // give a total of 6 with done at 0.
        m_total = m_queue.size() + (m_inFlight && !m_interrupt ? 1 : 0);
        m_current = 0.0f;
    }
    m_wake.notify_all();
}

void TileRenderer::cancel()
{
    {
        const std::lock_guard lock(m_mutex);
        m_queue.clear();
        if (m_inFlight)
            m_interrupt = true;
        // Zeroing both counters makes busy() false at once.
        m_done = m_total = 0;
        // A read in progress holds its own reference.
        m_stage.reset();
    }
    m_wake.notify_all();
}

void TileRenderer::waitIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_working && (m_queue.empty() || m_failed); });
}

std::vector<FinishedTile> TileRenderer::takeFinished()
{
    const std::lock_guard lock(m_mutex);
    // Clearing m_notified lets the next finished tile or failure call the notifier again.
    m_notified = false;
    return std::exchange(m_finished, {});
}

std::optional<BV_STATUS> TileRenderer::takeFailure()
{
    const std::lock_guard lock(m_mutex);
    m_notified = false;
    return std::exchange(m_failure, std::nullopt);
}

TileRenderer::Progress TileRenderer::progress() const
{
    const std::lock_guard lock(m_mutex);
    return Progress{m_done, m_total, m_current.load(std::memory_order_relaxed)};
}

void TileRenderer::publish(std::unique_lock<std::mutex>& lock)
{
    if (m_notified)
        return;
    m_notified = true;
    // m_mutex is released during the callback, so the notifier can call progress() or the take
    // methods without deadlocking.
    lock.unlock();
    {
        const std::lock_guard notifying(m_notifyMutex);
        if (m_notify)
            m_notify();
    }
    lock.lock();
}

void TileRenderer::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // A failure parks the worker until a new stage clears m_failed.
        m_wake.wait(lock, [this] { return m_stop || (!m_queue.empty() && !m_failed); });
        if (m_stop)
            break;
        TileRequest request = std::move(m_queue.front());
        m_queue.pop_front();

        if (std::shared_ptr<const Tile> cached = m_cache.find(request.key)) {
            ++m_done;
            m_finished.push_back({request.key, std::move(cached)});
            publish(lock);
            if (m_queue.empty())
                m_idle.notify_all();
            continue;
        }

        // The reference keeps the stage alive even when the document drops it.
        BVIImageStage* stage = m_stage.get();
        // After cancel() there is no stage. The rest of the queue is dropped, and total equals
        // done, so progress is no longer busy.
        if (!stage) {
            m_queue.clear();
            m_total = m_done;
            m_idle.notify_all();
            continue;
        }
        stage->retain();
        const BVIReference<BVIImageStage> hold(stage);
        m_inFlight = request.key;
        // m_inFlight and a cleared interrupt are set under the lock, so a later submit sees which
        // tile runs and whether to stop it.
        m_interrupt = false;
        m_current = 0.0f;
        m_working = true;
        lock.unlock();

        std::shared_ptr<const Tile> tile = read(*stage, request);

        lock.lock();
        // A tile the view stopped wanting is cached but not counted.
        const bool wanted = !m_interrupt.load();
        m_inFlight.reset();
        m_working = false;
        // An interrupted tile that still completed is cached and delivered but not counted.
        if (tile) {
            if (wanted)
                ++m_done;
            m_finished.push_back({request.key, std::move(tile)});
            publish(lock);
        } else if (m_failure) {
            m_failed = true;
            m_queue.clear();
            m_total = m_done;
            publish(lock);
        }
        if (m_queue.empty() || m_failed)
            m_idle.notify_all();
    }
    m_working = false;
    m_idle.notify_all();
}

std::shared_ptr<const Tile> TileRenderer::read(BVIImageStage& stage, const TileRequest& request)
{
    // The delegates are set for this read only and removed below on every path, before the status
    // is judged.
    stage.setInterruptDelegate(m_delegates.get());
    stage.setProgressDelegate(m_delegates.get());
    const BVIPixel& props = stage.getPixelProps();
    const auto cols = static_cast<std::uint32_t>(request.scene.getNumCols());
    const auto rows = static_cast<std::uint32_t>(request.scene.getNumRows());
    const std::uint32_t bytesPerPixel = props.getBytesPerPixel();

    std::shared_ptr<Tile> tile;
    std::unique_ptr<BVISceneBuffer> buffer;
    BV_STATUS status = BVISceneBuffer::create(props, cols, rows, buffer);
    if (status == Status::success) {
        try {
            tile = std::make_shared<Tile>();
            tile->width = static_cast<std::int32_t>(cols);
            tile->height = static_cast<std::int32_t>(rows);
            tile->bytesPerPixel = static_cast<std::int32_t>(bytesPerPixel);
            tile->pixels.resize(static_cast<std::size_t>(cols) * rows * bytesPerPixel);
        } catch (const std::bad_alloc&) {
            status = Status::outOfMemory;
        }
    }
    if (status == Status::success)
        status = stage.read(request.scene, *buffer);
    if (status == Status::success)
        status = buffer->exportTo(tile->pixels.data(), static_cast<std::ptrdiff_t>(bytesPerPixel),
                                  static_cast<std::ptrdiff_t>(cols) * bytesPerPixel, 1);
    stage.setInterruptDelegate(nullptr);
    stage.setProgressDelegate(nullptr);

    if (status == Status::success) {
        ++m_tilesRead;
        m_cache.insert(request.key, tile);
        return tile;
    }
    if (m_interrupt.load()) {
        // Not a failure: the view moved on. Drop the detail the stages
        // left for the interrupt status.
        ++m_tilesInterrupted;
        BV_STATUS top = 0;
        // Pops every status entry on top that equals the interrupt status, so the stack is left as
        // it was before the read.
        while (BVStatusData::topCode(top) == Status::success && top == status)
            BVStatusData::pop();
        return nullptr;
    }
    // read runs without m_mutex held, so the failure is stored under the lock for takeFailure.
    const std::lock_guard lock(m_mutex);
    m_failure = status;
    return nullptr;
}

} // namespace Brevant::Viewer
