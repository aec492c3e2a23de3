// A template printed as a stored format draws the same dots as the whole template: the
// download and the recall go through the renderer's C interface as a printer would receive
// them, for every template of the examples and the templates the other tests print.
#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "label_renderer.h"
#include "prandle_render.h"
#include "render_test_support.h"
#include "stored_format.h"
#include "stored_formats.h"
#include "subst.h"
#include "template_text.h"
#include "zpl_parser.h"

namespace {

constexpr size_t kCount = 51;

struct Template {
    std::string name;
    std::string body;
};

void PrintTo(const Template& t, std::ostream* os) {
    *os << t.name;
}

std::vector<Template> Templates() {
    std::vector<Template> out;
    std::ifstream in(PRANDLE_EXAMPLES "/labels.zpl", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    StripComments(all);
    CTemplateIndex index;
    index.Build(all);
    for (uint16_t n = 0; n < index.Count(); ++n) {
        std::string_view body;
        index.Find(n, body);
        out.push_back({"Example" + std::to_string(n), std::string(body)});
    }
    const std::pair<const char*, const char*> others[] = {
        // The status and host tests' label, the walkthrough's box label (its tag &57 dropped).
        {"StatusItem", "^XA^LL406^FD&1^FS^XZ\r\n"},
        {"BoxLabel", "^XA\r\n^FO20,20^A0N,30,30^FDSize: &57^FS\r\n^FO20,60^A0N,30,30^FDGr\xC3\xB6"
                     "\xC3\x9F"
                     "e &1^FS\r\n^FO20,100^FDhttp:^FS\r\n^XZ\r\n"},
        {"Utf8Data", "^XA^CI28^PW400^LL200^FO10,10^A0N,40^FD&2^FS^FO10,80^A0N,40^FD&2 &3^FS^XZ"},
        {"EightBitData", "^XA^CI0^PW400^LL200^FO10,10^A0N,40^FD&3 &4^FS^XZ"},
        {"HexFields", "^XA^PW400^LL300^FO10,10^A0N,40^FH^FD_41&1_42^FS"
                      "^FO10,60^A0N,40^FH#^FD#43&5^FS^FO10,120^BQN,2,4^FH^FDQA,_2F&1^FS^XZ"},
        {"Barcodes", "^XA^PW600^LL400^BY2^FO10,10^BCN,60,Y,N,N^FD&6^FS"
                     "^FO10,120^B3N,N,50,Y^FD&7^FS^FO300,150^BXN,4,200^FD&1 &6^FS^XZ"},
        {"FieldsInAnyOrderAndRotated", "^XA^PW400^LL400^FO200,10^A0R,30^FD&8^FS"
                                       "^FO10,10^GB100,100,3^FS^FO20,30^A0N,30^FR^FD&1^FS^XZ"},
        {"BlockAndNumbers", "^XA^PW400^LL300^FO10,10^FB300,3,,C^A0N,30^FD&9 &10 &1\\&&2^FS^XZ"},
    };
    for (const auto& [name, body] : others)
        out.push_back({name, body});
    return out;
}

LabelVariable Text(std::string s) {
    LabelVariable v;
    v.kind = LabelVariable::Kind::Text;
    v.text = std::move(s);
    return v;
}

// Every tag of every template gets something that shows: texts of every kind of byte.
std::vector<LabelVariable> Values() {
    std::vector<LabelVariable> v(kCount);
    for (unsigned i = 0; i < kCount; ++i)
        v[i] = Text("V" + std::to_string(i));
    v[1] = Text("Acme Tools, Inc.");
    v[2] = Text("Gr\xC3\xB6\xC3\x9F"
                "e \xE2\x82\xAC 5");
    v[3] = Text("caf\xE9 \xA3");
    v[4].kind = LabelVariable::Kind::Number;
    v[4].number = 12.345;
    v[5] = Text("_44_45");
    v[6] = Text("ORD-100231");
    v[7] = Text("AB12");
    v[20] = Text("P-000017");
    v[12].kind = LabelVariable::Kind::Number;
    v[12].number = 7.5;
    return v;
}

std::string Png(const std::string& zpl, int& labels) {
    PrandleRenderOptions o{8, 0, 0};
    PrandleRender* r = prandleRender(zpl.data(), zpl.size(), &o);
    EXPECT_NE(r, nullptr);
    if (!r)
        return "";
    labels = prandleRenderLabelCount(r);
    std::string png;
    prandleRenderEncode(
        r, 0, PRANDLE_RENDER_PNG,
        [](void* context, const char* bytes, size_t size) {
            static_cast<std::string*>(context)->append(bytes, size);
        },
        &png);
    prandleRenderFree(r);
    return png;
}

// The PNG files of the labels that the streaming renderer draws from zpl fed in pieces of
// piece bytes.
std::vector<std::string> StreamedPngs(const std::string& zpl, size_t piece) {
    std::vector<std::string> files;
    PrandleRenderOptions o{8, 0, 0};
    PrandleRenderStream* stream = prandleRenderStreamOpen(
        &o, PRANDLE_RENDER_PNG,
        [](void* context, int, int label, const char* bytes, size_t size) {
            auto& out = *static_cast<std::vector<std::string>*>(context);
            if (static_cast<size_t>(label) >= out.size())
                out.resize(static_cast<size_t>(label) + 1);
            out[static_cast<size_t>(label)].append(bytes, size);
            return 0;
        },
        nullptr, &files);
    EXPECT_NE(stream, nullptr);
    if (!stream)
        return files;
    for (size_t at = 0; at < zpl.size(); at += piece)
        EXPECT_EQ(prandleRenderStreamFeed(stream, zpl.data() + at, std::min(piece, zpl.size() - at)),
                  0);
    EXPECT_EQ(prandleRenderStreamFinish(stream), 0) << prandleRenderStreamError(stream);
    prandleRenderStreamFree(stream);
    return files;
}

class StoredPicture : public ::testing::TestWithParam<Template> {};

TEST_P(StoredPicture, RecalledLabelDrawsTheWholeLabelsDots) {
    const Template& t = GetParam();
    const std::vector<LabelVariable> values = Values();
    const StoredFormatPlan plan = PlanStoredFormat(t.body, "R:");
    ASSERT_TRUE(plan.storable) << plan.reason;
    CLabelText full;
    ASSERT_EQ(SubstConfStringInto(t.body, full, 2, values.data(), kCount), 1);
    CLabelText recall;
    AppendStoredRecall(plan, t.body, 2, values.data(), kCount, recall);
    const std::string whole(full.Data(), full.Size());
    const std::string stored = plan.download + std::string(recall.Data(), recall.Size());

    ASSERT_FALSE(rendertest::InkBounds(rendertest::RenderOne(whole)).isNull()) << "blank label";
    int wholeLabels = 0;
    int storedLabels = 0;
    const std::string expected = Png(whole, wholeLabels);
    const std::string got = Png(stored, storedLabels);
    EXPECT_EQ(wholeLabels, 1);
    EXPECT_EQ(storedLabels, 1) << "a download prints nothing";
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(got == expected) << "the recalled label draws other dots";
    // Label by label as images stream out, whatever the pieces the bytes come in: a ^XZ may
    // stand across two of them.
    const std::vector<std::string> streamedWhole = StreamedPngs(whole, whole.size());
    ASSERT_EQ(streamedWhole.size(), 1u);
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, stored.size()})
        EXPECT_TRUE(StreamedPngs(stored, piece) == streamedWhole) << "pieces of " << piece;

    // The format's commands are the template's, the recall's data its fields': expanded, the
    // recall is the whole label's commands in their order.
    zplrender::FormatMemory memory;
    std::string trimmed = whole;
    while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == '\n'))
        trimmed.pop_back();
    const std::string expanded = memory.Expand(stored);
    const auto commands = [](const std::string& zpl) {
        std::vector<std::string> out;
        for (const zplrender::Command& c : zplrender::ParseZpl(zpl).commands)
            out.push_back(c.name + c.params);
        return out;
    };
    EXPECT_EQ(commands(expanded), commands(trimmed));
}

INSTANTIATE_TEST_SUITE_P(Templates, StoredPicture, ::testing::ValuesIn(Templates()),
                         [](const ::testing::TestParamInfo<Template>& p) { return p.param.name; });

TEST(StoredPicture, ARecallOfAFormatNotHeldIsNamedAndDrawsNoFields) {
    const StoredFormatPlan plan = PlanStoredFormat("^XA^FO10,10^A0N,40^FD&1^FS^XZ", "R:");
    ASSERT_TRUE(plan.storable);
    std::vector<LabelVariable> values(kCount);
    values[1] = Text("Acme");
    CLabelText recall;
    AppendStoredRecall(plan, "^XA^FO10,10^A0N,40^FD&1^FS^XZ", 0, values.data(), kCount, recall);
    const std::string zpl(recall.Data(), recall.Size());
    PrandleRenderOptions o{8, 400, 200};
    PrandleRender* r = prandleRender(zpl.data(), zpl.size(), &o);
    ASSERT_NE(r, nullptr);
    ASSERT_GE(prandleRenderWarningCount(r), 1);
    EXPECT_EQ(std::string(prandleRenderWarning(r, 0)),
              "recall of " + plan.file +
                  ": no such format was stored; the label prints without it");
    prandleRenderFree(r);
    // After a restart the printer's memory holds nothing, and the recall is empty again.
    zplrender::FormatMemory memory;
    EXPECT_NE(memory.Expand(plan.download + zpl).find("Acme"), std::string::npos);
    memory.Forget();
    EXPECT_EQ(memory.Expand(zpl), "^XA^XZ");
}

// The memory holds kBytes of formats: a download beyond that is refused and the directory
// does not list it; a format stored again under its name takes its old place.
TEST(StoredPicture, AFullMemoryRefusesADownloadAndItsDirectorySaysSo) {
    zplrender::FormatMemory memory;
    const auto download = [](const std::string& name, size_t bytes) {
        return "^XA^DFR:" + name + ".ZPL^FS" + std::string(bytes, 'x') + "^XZ";
    };
    const size_t half = zplrender::FormatMemory::kBytes / 2;
    EXPECT_TRUE(memory.Take(download("A", half)).known);
    EXPECT_TRUE(memory.Take(download("A", half)).known) << "the same name replaces";
    EXPECT_TRUE(memory.Take(download("B", half)).known);
    const zplrender::StoredLabel refused = memory.Take(download("C", 1));
    EXPECT_EQ(refused.kind, zplrender::StoredLabel::Kind::Download);
    EXPECT_FALSE(refused.known);
    const zplrender::StoredLabel dir = memory.Take("^XA^HWR:*.ZPL^XZ");
    EXPECT_EQ(dir.kind, zplrender::StoredLabel::Kind::Directory);
    EXPECT_EQ(dir.expanded, "\x02\r\nDIR R: \r\n* A.ZPL         " + std::to_string(half) +
                                "     \r\n* B.ZPL         " + std::to_string(half) +
                                "     \r\n\r\n-0 bytes free\r\n\x03\r\n");
    memory.Forget();
    EXPECT_TRUE(memory.Take(download("C", 1)).known);
}

} // namespace
