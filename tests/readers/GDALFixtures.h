#pragma once
// Test files made by GDAL itself (an in-memory raster copied into the format
// under test), GDAL's own view of a file for comparison, and a local TCP
// listener that counts the connections anything makes to it.

#include <cpl_conv.h>
#include <gdal.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Brevant::ReaderTest {

// Every driver, the network ones included: the tests show that the readers
// stay safe even when the host process has registered all of them.
inline void registerAllGdalDrivers()
{
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

struct GdalCloser {
    void operator()(void* dataset) const
    {
        if (dataset)
            GDALClose(static_cast<GDALDatasetH>(dataset));
    }
};
using GdalDataset = std::unique_ptr<void, GdalCloser>;

inline GDALDatasetH handle(const GdalDataset& dataset)
{
    return static_cast<GDALDatasetH>(dataset.get());
}

using PixelPattern = std::function<double(int band, int x, int y)>;

// An in-memory raster whose band b holds pattern(b, x, y).
inline GdalDataset makeMemDataset(int width, int height, int bands, GDALDataType type,
                                  const PixelPattern& pattern)
{
    registerAllGdalDrivers();
    GdalDataset ds(GDALCreate(GDALGetDriverByName("MEM"), "", width, height, bands, type, nullptr));
    if (!ds)
        throw std::runtime_error("cannot create an in-memory raster");
    std::vector<double> values(static_cast<std::size_t>(width) * height);
    for (int b = 0; b < bands; ++b) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                values[static_cast<std::size_t>(y) * width + x] = pattern(b, x, y);
        if (GDALRasterIO(GDALGetRasterBand(handle(ds), b + 1), GF_Write, 0, 0, width, height,
                         values.data(), width, height, GDT_Float64, 0, 0) != CE_None)
            throw std::runtime_error("cannot fill an in-memory raster");
    }
    return ds;
}

// Copies `source` into a file of `driver`; throws when GDAL refuses.
inline void createCopy(const char* driver, const GdalDataset& source, const std::string& path,
                       std::initializer_list<const char*> options = {})
{
    std::vector<char*> list;
    for (const char* option : options)
        list.push_back(const_cast<char*>(option));
    list.push_back(nullptr);
    GdalDataset copy(GDALCreateCopy(GDALGetDriverByName(driver), path.c_str(), handle(source),
                                    FALSE, list.data(), nullptr, nullptr));
    if (!copy)
        throw std::runtime_error(std::string("GDAL cannot write ") + path + ": " +
                                 CPLGetLastErrorMsg());
}

inline GdalDataset openWithGdal(const std::string& path, bool update = false)
{
    registerAllGdalDrivers();
    return GdalDataset(GDALOpenEx(path.c_str(),
                                  GDAL_OF_RASTER | (update ? GDAL_OF_UPDATE : GDAL_OF_READONLY),
                                  nullptr, nullptr, nullptr));
}

// Accepts connections on 127.0.0.1 (a port of its own) and closes them at
// once, counting them.
class LocalListener {
public:
    LocalListener()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_socket < 0)
            throw std::runtime_error("socket failed");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_socket, 16) != 0 ||
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(m_socket);
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~LocalListener()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_socket);
    }
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;

    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/" + path;
    }

    // Connections so far, after giving any in flight a moment to arrive.
    int connections() const
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return m_count.load();
    }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd entry{m_socket, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0)
                continue;
            const int peer = ::accept(m_socket, nullptr, nullptr);
            if (peer >= 0) {
                ++m_count;
                ::close(peer);
            }
        }
    }

    int m_socket = -1;
    int m_port = 0;
    std::atomic<int> m_count{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// GDAL's settings for a control experiment that is meant to reach the
// listener: short waits, no retries.
inline void limitGdalNetworkWaits()
{
    CPLSetConfigOption("GDAL_HTTP_TIMEOUT", "5");
    CPLSetConfigOption("GDAL_HTTP_CONNECTTIMEOUT", "5");
    CPLSetConfigOption("GDAL_HTTP_MAX_RETRY", "0");
}

} // namespace Brevant::ReaderTest
