/*
 * Each template derives from its Base, inherits its constructors, and overrides the Base's virtual
 * getters and some setters to serve one property from a member it owns. Copies of pixels, tables
 * and metadata run inside copyProperty, so an exception comes back as a status code. Some setters
 * are plain members that the stage calls itself rather than overrides. makeGeoCoordImplicit reads
 * getHeight, so the final height must be in place before it is called.
 */
#pragma once
// Property-holding building blocks for stages. Each stores one property and
// implements the operations that read and set it; stages stack the ones they
// need on BVIImageStage or BVIImageFilter and forward or compute the rest.

#include "core/GeoCoord.h"
#include "core/ImageStage.h"
#include "core/PixelLookupTable.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "metadata/MetadataDatabase.h"

#include <cstdint>
#include <memory>
#include <new>
#include <optional>

namespace Brevant {

// Runs a property copy; copies of pixels, tables and databases report running
// out of memory by exception, which must not leave a stage operation.
template <typename F>
BV_STATUS copyProperty(F&& copy)
{
    // The lambda returns success only when copy returns normally.
    return guardStatus([&] {
        copy();
        return Status::success;
    });
}

template <class Base>
class BVIOverrideDimensions : public Base {
public:
    using Base::Base;
    std::uint32_t getWidth() const override { return m_width; }
    std::uint32_t getHeight() const override { return m_height; }
    // Plain setter that the stage calls itself, not an override; both sizes are 0 until it runs.
    void setDimensions(std::uint32_t width, std::uint32_t height)
    {
        m_width = width;
        m_height = height;
    }

private:
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
};

template <class Base>
class BVIOverridePixelProps : public Base {
public:
    using Base::Base;
    // These return references to the members, so callers see later changes made by the setters.
    const BVIPixel& getPixelProps() const override { return m_props; }
    const BVIPixel& getMinDynamicRange() const override { return m_min; }
    const BVIPixel& getMaxDynamicRange() const override { return m_max; }

    BV_STATUS setDynamicRange(const BVIPixel& min, const BVIPixel& max) override
    {
        return copyProperty([&] {
            m_min = min;
            m_max = max;
        });
    }

    BV_STATUS setPrecision(std::uint8_t bits) override
    {
        // A value of 0 leaves every sample's precision unchanged.
        if (bits == 0)
            return Status::success;
        // Only m_props is changed; the dynamic-range pixels keep their precision.
        for (std::uint16_t i = 0; i < m_props.getNumSamples(); ++i)
            m_props.getSample(i).setPrecision(bits);
        return Status::success;
    }

    // Also resets the dynamic range to the type limits of every sample.
    BV_STATUS setPixelProps(const BVIPixel& props)
    {
        return copyProperty([&] {
            m_props = props;
            // min and max start as copies so they have the same sample layout before they are set
            // to the type limits.
            m_min = props;
            m_max = props;
            m_min.setAllToMinimum();
            m_max.setAllToMaximum();
        });
    }

private:
    BVIPixel m_props;
    BVIPixel m_min;
    BVIPixel m_max;
};

template <class Base>
class BVIOverrideBackgroundPixel : public Base {
public:
    using Base::Base;
    const BVIPixel* getBackgroundPixel() const override
    {
        // Null when no pixel is set; otherwise it points at the stored copy, not at the caller's
        // pixel.
        return m_background ? &*m_background : nullptr;
    }
    const BVIPixel* getNoDataPixel() const override { return m_noData ? &*m_noData : nullptr; }

    BV_STATUS setBackgroundPixel(const BVIPixel* pixel) override
    {
        // A null pixel clears the property; any other pixel is copied.
        return copyProperty(
            [&] { m_background = pixel ? std::optional<BVIPixel>(*pixel) : std::nullopt; });
    }
    BV_STATUS setNoDataPixel(const BVIPixel* pixel) override
    {
        return copyProperty(
            [&] { m_noData = pixel ? std::optional<BVIPixel>(*pixel) : std::nullopt; });
    }

private:
    std::optional<BVIPixel> m_background;
    std::optional<BVIPixel> m_noData;
};

template <class Base>
class BVIOverridePixelLookupTables : public Base {
public:
    using Base::Base;
    const BVIPixelLookupTable* getPixelLookupTable() const override { return m_table.get(); }
    BV_STATUS setPixelLookupTable(const BVIPixelLookupTable* table) override
    {
        // A null table clears the stored one.
        if (!table) {
            m_table.reset();
            return Status::success;
        }
        // make_unique runs before the assignment, so a failed copy leaves the previous table in
        // place.
        if (BV_STATUS st = copyProperty(
                [&] { m_table = std::make_unique<BVIPixelLookupTable>(*table); }))
            return st;
        return Status::success;
    }

private:
    std::unique_ptr<BVIPixelLookupTable> m_table;
};

template <class Base>
class BVIOverrideGeoCoord : public Base {
public:
    using Base::Base;
    const BVIGeoCoord& getGeoCoord() const override { return m_geo; }
    bool isGeoCoordImplicit() const override { return m_implicit; }
    BV_STATUS setGeoCoord(const BVIGeoCoord& geo) override
    {
        if (BV_STATUS st = copyProperty([&] { m_geo = geo; }))
            return st;
        // The flag is cleared only after the copy succeeds, so a failed copy leaves it as it was.
        m_implicit = false;
        return Status::success;
    }
    // Stand-in georeferencing that puts the bottom row at y = 0.
    void makeGeoCoordImplicit()
    {
        // Uses the current height with unit pixel size. For a height of 100, row 0 maps to y = 99
        // and row 99 maps to y = 0.
        const double height = static_cast<double>(this->getHeight());
        m_geo = BVIGeoCoord(0.0, height - 1.0, 1.0, -1.0, 0.0, 0.0, nullptr);
        m_implicit = true;
    }

private:
    BVIGeoCoord m_geo;
    bool m_implicit = false;
};

template <class Base>
class BVIOverrideMetadata : public Base {
public:
    using Base::Base;
    const BVIMetadataDatabase& getMetadata() const override { return m_metadata; }
    BV_STATUS setMetadata(const BVIMetadataDatabase* metadata) override
    {
        // A null pointer empties the stored database and returns the status of that removal.
        if (!metadata)
            return m_metadata.removeAllRecords();
        // Assigning the database to itself is skipped.
        if (metadata == &m_metadata)
            return Status::success;
        if (BV_STATUS st = copyProperty([&] { m_metadata = *metadata; }))
            return st;
        return Status::success;
    }

protected:
    // Lets a derived stage edit the metadata in place without making a copy.
    BVIMetadataDatabase& getMutableMetadata() { return m_metadata; }

private:
    BVIMetadataDatabase m_metadata;
};

template <class Base>
class BVIOverrideMagnification : public Base {
public:
    using Base::Base;
    double getMinMagnification() const override { return m_min; }
    double getMaxMagnification() const override { return m_max; }
    void setMagnificationRange(double min, double max)
    {
        m_min = min;
        m_max = max;
    }

private:
    // Both bounds default to 1.0 until setMagnificationRange is called.
    double m_min = 1.0;
    double m_max = 1.0;
};

template <class Base>
class BVIOverrideIsSelective : public Base {
public:
    using Base::Base;
    bool isSelective() const override { return m_selective; }
    void setSelective(bool selective) { m_selective = selective; }

private:
    // Stages report themselves as selective by default.
    bool m_selective = true;
};

template <class Base>
class BVIOverrideDelegates : public Base {
public:
    using Base::Base;
    // Only the pointers are stored; this mixin never deletes them.
    void setProgressDelegate(BVIProgressDelegate* delegate) override { m_progress = delegate; }
    BVIProgressDelegate* getProgressDelegate() const override { return m_progress; }
    void setInterruptDelegate(BVIInterruptDelegate* delegate) override { m_interrupt = delegate; }
    BVIInterruptDelegate* getInterruptDelegate() const override { return m_interrupt; }

private:
    BVIProgressDelegate* m_progress = nullptr;
    BVIInterruptDelegate* m_interrupt = nullptr;
};

template <class Base>
class BVIOverrideStripHeight : public Base {
public:
    using Base::Base;
    std::uint32_t getStripHeight() const override { return m_stripHeight; }
    // A height of 0 would divide by zero when the strips are counted.
    BV_STATUS setStripHeight(std::uint32_t rows) override
    {
        if (rows == 0)
            return Status::badParameter;
        m_stripHeight = rows;
        return Status::success;
    }

private:
    // Default strip height, in rows.
    std::uint32_t m_stripHeight = 16;
};

} // namespace Brevant
