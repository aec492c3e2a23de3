// SHA-256 against the published test vectors, whole and fed in every split of the input, and
// across the padding's block boundary (55, 56 and 64 bytes); with the processor's SHA
// instructions (where it has them) and with the portable rounds.
#include <gtest/gtest.h>

#include <string>

#include "sha256.h"

namespace {

struct Vector {
    std::string input;
    const char* digest;
};

const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
     "nopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

class Sha256 : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override { CSha256::s_portableOnly = GetParam(); }
    void TearDown() override { CSha256::s_portableOnly = false; }
};

TEST_P(Sha256, PublishedVectorsWholeAndInEverySplit) {
    for (const Vector& v : kVectors) {
        EXPECT_EQ(CSha256::HexOf(v.input), v.digest) << v.input.size() << " bytes";
        if (v.input.size() > 200)
            continue;
        for (size_t cut = 0; cut <= v.input.size(); ++cut) {
            CSha256 hash;
            hash.Update(v.input.data(), cut);
            hash.Update(v.input.data() + cut, v.input.size() - cut);
            ASSERT_EQ(CSha256::Hex(hash.Finish()), v.digest) << v.input.size() << " cut " << cut;
        }
    }
    // Finish leaves the object ready for the next input.
    CSha256 hash;
    hash.Update("abc");
    hash.Finish();
    EXPECT_EQ(CSha256::Hex(hash.Finish()), kVectors[0].digest);
}

INSTANTIATE_TEST_SUITE_P(Rounds, Sha256, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "Portable" : "Native";
                         });

} // namespace
