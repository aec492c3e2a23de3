// SHA-256 (FIPS 180-4) of bytes, for the journal: the hash of a template text and of a label's
// bytes. Incremental, so that a label sent in parts hashes as one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CSha256 {
  public:
    using Digest = std::array<uint8_t, 32>;

    CSha256() { Reset(); }
    void Reset();
    void Update(const void* data, size_t length);
    void Update(std::string_view text) { Update(text.data(), text.size()); }
    // The digest of everything given since the last Reset; the object is reset after it.
    Digest Finish();

    // The 64 lowercase hex digits of a digest.
    static std::string Hex(const Digest& digest);
    static std::string HexOf(std::string_view bytes);

    // Test seam: true makes every object use the portable rounds, also where the processor
    // has SHA instructions.
    static inline bool s_portableOnly = false;

  private:
    void Blocks(const uint8_t* blocks, size_t count);
    void Block(const uint8_t* block);

    uint32_t m_state[8];
    uint64_t m_length = 0; // bytes given so far
    uint8_t m_buffer[64];
    size_t m_used = 0;
};
