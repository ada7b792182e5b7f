#pragma once

namespace Orvane
{
/** A source of raw bytes that can be sized and positioned. Used by one thread at a time. */
class DataStreamReadBase
{
public:
    enum SeekOrigin
    {
        FromStart = 0,
        FromCurrent = 1,
        FromEnd = 2 // any other value counts as from the end too
    };

    virtual ~DataStreamReadBase() = default;

    virtual void Close() = 0;
    virtual unsigned long long GetSize() const = 0;
    virtual bool Seek(unsigned long offset, SeekOrigin origin) = 0;
    virtual unsigned long Tell() const = 0;
    /** True only when exactly size bytes were read into buffer. */
    virtual bool Read(void* buffer, unsigned long size) = 0;
};
} // namespace Orvane
