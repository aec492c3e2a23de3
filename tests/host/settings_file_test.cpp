// Settings files read from disk, against the same bytes read by the JSON library alone: the
// reader decodes texts itself, so every text it takes must come out as the library makes it,
// and every file it cannot read must fail with the library's own message.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "host_error.h"
#include "host_value.h"
#include "settings_file.h"
#include "settings_model.h"

namespace {

using namespace std::string_literals;

class SettingsFileRead : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "prandle-settings-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    std::string Write(const std::string& bytes) {
        const std::string path = m_folder + "/s" + std::to_string(m_files++) + ".json";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // The settings, or the error's text, of reading these bytes.
    using Outcome = std::variant<host::Settings, std::string>;
    static Outcome FromJson(const std::string& bytes, const std::string& name) {
        try {
            return host::ParseSettingsJson(bytes, name);
        } catch (const host::HostError& e) {
            return std::string(e.what());
        }
    }
    static Outcome FromFile(const std::string& path) {
        try {
            return host::LoadSettingsFile(path);
        } catch (const host::HostError& e) {
            return std::string(e.what());
        }
    }
    void ExpectSameAsLibrary(const std::string& bytes, const std::string& what) {
        const std::string path = Write(bytes);
        const Outcome expected = FromJson(bytes, path);
        const Outcome read = FromFile(path);
        EXPECT_EQ(read.index(), expected.index()) << what;
        if (const auto* message = std::get_if<std::string>(&expected)) {
            // The library's message quotes the text it read: a large one is not printed.
            if (const auto* got = std::get_if<std::string>(&read)) {
                if (message->size() > 400)
                    EXPECT_TRUE(*got == *message) << what << ": " << got->substr(0, 300);
                else
                    EXPECT_EQ(*got, *message) << what;
            }
        } else if (const auto* got = std::get_if<host::Settings>(&read)) {
            // Texts compared by their sizes first: a difference in a large one is not printed.
            const host::Settings& want = std::get<host::Settings>(expected);
            ASSERT_EQ(got->Properties().size(), want.Properties().size()) << what;
            for (size_t i = 0; i < want.Properties().size(); ++i) {
                const host::Property& a = got->Properties()[i];
                const host::Property& b = want.Properties()[i];
                EXPECT_EQ(a.name, b.name) << what;
                const auto* ta = std::get_if<std::string>(&a.value);
                const auto* tb = std::get_if<std::string>(&b.value);
                if (ta != nullptr && tb != nullptr && (ta->size() > 200 || tb->size() > 200)) {
                    EXPECT_EQ(ta->size(), tb->size()) << what << ": " << a.name;
                    EXPECT_TRUE(*ta == *tb) << what << ": " << a.name;
                } else {
                    EXPECT_EQ(a.value, b.value) << what << ": " << a.name;
                }
            }
        }
    }

    std::string m_folder;
    int m_files = 0;
};

// Small texts: each form of writing a character, those the reader decodes and those it leaves
// to the library, and the faults the library names.
TEST_F(SettingsFileRead, EveryWayOfWritingATextGivesWhatTheLibraryGives) {
    const std::vector<std::pair<const char*, std::string>> texts = {
        {"plain", "\"C:\\\\Prandle.log\""},
        {"short escapes", "\"\\\"\\\\\\b\\f\\n\\r\\t\""},
        {"controls as written", "\"\\u0001\\u001f\\u000b\\u0000x\""},
        {"solidus escaped", "\"a\\/b\""},
        {"letter as \\u", "\"\\u0041\\u00e9\""},
        {"upper-case digits", "\"\\u001F\""},
        {"short escape as \\u", "\"\\u000a\""},
        {"surrogate pair", "\"\\ud83d\\ude00\""},
        {"lone surrogate", "\"\\udc00\""},
        {"bad escape", "\"\\x41\""},
        {"short \\u", "\"\\u00\""},
        {"UTF-8 of every length", "\"\x7F\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\""},
        {"overlong", "\"\xC0\x80\""},
        {"surrogate in UTF-8", "\"\xED\xA0\x80\""},
        {"above U+10FFFF", "\"\xF4\x90\x80\x80\""},
        {"cut short", "\"\xE2\x82\""},
        {"lone continuation", "\"\x80\""},
        {"raw tab", "\"a\tb\""},
        {"empty", "\"\""},
        {"cp1252", "{\"cp1252\": \"\xC3\xA4\xE2\x82\xAC\\r\\n\"}"},
        {"cp1252 with a character it lacks", "{\"cp1252\": \"\xE2\x82\xAD\"}"},
        {"unterminated", "\"abc"},
        {"escape at the end", "\"abc\\"},
    };
    for (const auto& [what, text] : texts) {
        ExpectSameAsLibrary("{\n  \"IO.Type\": \"File\",\n  \"T\": " + text + ",\n  \"N\": 5\n}\n",
                            what);
        ExpectSameAsLibrary("{\"T\" : " + text + "}", what + " (one line)"s);
    }
    // Faults after a text the reader took: the message names their place in the file.
    ExpectSameAsLibrary("{\"A\": \"" + std::string(3000, 'x') + "\", \"B\": tru}", "after a text");
    ExpectSameAsLibrary("{\"A\" \"text\": 1}", "a text where the colon belongs");
    ExpectSameAsLibrary("{\"A\": \"x\", \"a\": \"y\"}", "the same name twice");
    ExpectSameAsLibrary("{\"A\": [\"x\", \"y\"]}", "texts in an array");
    ExpectSameAsLibrary("{\"A\": {\"cp1252\": \"x\", \"more\": \"y\"}}", "an object of texts");
}

// Large texts cross the reader's buffers at every point of an escape and of a character of
// several bytes; a fault or a form it leaves to the library comes after a mebibyte it took.
TEST_F(SettingsFileRead, LargeTextsAcrossBuffersGiveWhatTheLibraryGives) {
    const std::string unit = "ab\\r\\n\xE2\x82\xAC\\u0001\\\"\\\\\xF0\x9F\x98\x80z";
    std::string body;
    while (body.size() < (200u << 10))
        body += unit;
    for (size_t shift = 0; shift < unit.size(); ++shift)
        ExpectSameAsLibrary("{\"IO.Type\": \"File\", \"Zebra.ConfigFile\": \"" +
                                std::string(shift, 'p') + body + "\"}\n",
                            "shifted by " + std::to_string(shift));
    std::string large;
    while (large.size() < (3u << 20))
        large += unit;
    for (const auto& [what, tail] :
         std::vector<std::pair<std::string, std::string>>{{"taken whole", ""},
                                                          {"solidus escaped at the end", "\\/"},
                                                          {"bad byte at the end", "\xFF"},
                                                          {"raw line feed at the end", "\n"}})
        ExpectSameAsLibrary("{\n  \"Zebra.ConfigFile\": \"" + large + tail + "\",\n  \"N\": 1\n}\n",
                            what);
    ExpectSameAsLibrary("{\n  \"Zebra.ConfigFile\": \"" + large, "the file ends in the text");
}

// A FIFO cannot be read again from a place: its texts are the library's, with the same result.
TEST_F(SettingsFileRead, AFifoIsReadByTheLibraryAlone) {
    const std::string path = m_folder + "/fifo.json";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const std::string bytes = "{\"T\": \"a\\r\\n\xE2\x82\xAC\", \"N\": 2}";
    std::thread writer([&] { std::ofstream(path, std::ios::binary) << bytes; });
    const Outcome read = FromFile(path);
    writer.join();
    EXPECT_EQ(read, FromJson(bytes, path));
}

// The text of one property read out of a record: names without regard to case, the last
// pair of a name as a record is read, nothing for a number or a missing name.
TEST(SettingsRecord, RecordTextReadsOnePropertyAsTheRecordIsRead) {
    host::Settings s;
    s.Set("IO.Type", "File"s);
    s.Set("Zebra.ConfigFile", "[BEGIN]\r\n^XA^XZ\r\n[END]\r\n"s);
    s.Set("N", int32_t{3});
    const host::Value record = host::MakeRecord(s);
    EXPECT_EQ(host::RecordText(record.get(), "zebra.configfile"), "[BEGIN]\r\n^XA^XZ\r\n[END]\r\n");
    EXPECT_EQ(host::RecordText(record.get(), "IO.Type"), "File");
    EXPECT_EQ(host::RecordText(record.get(), "N"), "");
    EXPECT_EQ(host::RecordText(record.get(), "Missing"), "");
    HVALUE second = hvCreate();
    ASSERT_TRUE(hvDim(second, 12, 2));
    hvSetElementString(second, 0, "IO.TYPE");
    hvSetElementString(second, 1, "Ethernet");
    hvAppend(record.get(), second);
    hvRelease(second);
    EXPECT_EQ(host::RecordText(record.get(), "io.type"), "Ethernet");
    EXPECT_EQ(host::ReadRecord(record.get()).Text("IO.Type"), "Ethernet");
}

// A large text lent to a record reads as the settings' own bytes, and the settings get it back
// when the record goes; bytes that a reader still shares then stay as they were, and the
// settings go on with a copy they may change. A text moved into a record leaves an empty one.
TEST(SettingsRecord, ALentOrMovedTextIsTheRecordsWithoutACopy) {
    const std::string big(host::TextLoan::kLentAtLeast + 5, 'x');
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "a share outlives the record" : "nothing outlives the record");
        host::Settings s;
        s.Set("IO.Type", "File"s);
        s.Set("Zebra.ConfigFile", big);
        const char* own = &std::get<std::string>(s.Find("Zebra.ConfigFile")->value)[0];
        const char* text = nullptr;
        size_t size = 0;
        void* token = nullptr;
        {
            host::TextLoan loan(s, "zebra.configfile");
            const host::Value record = host::MakeRecord(s, loan);
            EXPECT_TRUE(host::RecordHolds(record.get(), s));
            HVALUE pair = 0, value = 0;
            ASSERT_TRUE(hvGetElement(record.get(), 1, &pair) && hvGetElement(pair, 1, &value));
            const char* read = nullptr;
            ASSERT_TRUE(hvGetString(value, &read));
            EXPECT_EQ(read, own) << "copied";
            if (shared) {
                ASSERT_TRUE(hvShareString(value, &text, &size, &token));
            }
            hvRelease(value);
            hvRelease(pair);
        }
        EXPECT_EQ(s.Text("Zebra.ConfigFile"), big);
        s.Set("Zebra.ConfigFile", "changed"s);
        if (shared) {
            EXPECT_EQ(std::string(text, size), big);
            hvUnshareString(token);
        }
    }
    // Moved: the record holds the settings' bytes, the settings an empty text.
    host::Settings s;
    s.Set("Zebra.ConfigFile", big);
    const char* own = &std::get<std::string>(s.Find("Zebra.ConfigFile")->value)[0];
    const host::Value record = host::MakeRecord(s, "Zebra.ConfigFile");
    EXPECT_EQ(s.Text("Zebra.ConfigFile"), "");
    EXPECT_EQ(host::RecordText(record.get(), "Zebra.ConfigFile"), big);
    HVALUE pair = 0, value = 0;
    ASSERT_TRUE(hvGetElement(record.get(), 0, &pair) && hvGetElement(pair, 1, &value));
    const char* read = nullptr;
    ASSERT_TRUE(hvGetString(value, &read));
    EXPECT_EQ(read, own) << "copied";
    hvRelease(value);
    hvRelease(pair);
}

} // namespace
