#pragma once
// Big-endian 32-bit fields, as MP4 boxes and PNG chunks store them: made
// for hand-built files and read back from written ones.

#include <cstdint>
#include <string>

namespace testsupport {

inline std::string Be32(std::uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

inline std::uint32_t ReadBe32(const std::string& bytes, std::int64_t at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

} // namespace testsupport
