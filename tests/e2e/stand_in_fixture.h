// The driver loaded as a host loads it, started against the host program's stand-in printer
// (in this process, on a thread of its own) over TCP or over its pseudo-terminal.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "config_data.h"
#include "driver_library.h"
#include "listener.h"
#include "test_support.h"

namespace test {

enum class Link { Tcp, Serial };

// The names of a suite's cases over both links.
inline std::string LinkName(const ::testing::TestParamInfo<Link>& p) {
    return p.param == Link::Tcp ? "Tcp" : "Serial";
}

// The messages of kind what among ms, oldest first.
inline std::vector<QueuedMessage> MessagesOf(const std::vector<QueuedMessage>& ms, int32_t what) {
    std::vector<QueuedMessage> of;
    for (const QueuedMessage& m : ms)
        if (m.what == what)
            of.push_back(m);
    return of;
}
inline std::vector<std::string> TextsOf(const std::vector<QueuedMessage>& ms, int32_t what) {
    std::vector<std::string> texts;
    for (const QueuedMessage& m : MessagesOf(ms, what))
        texts.push_back(m.text);
    return texts;
}

// Base is ::testing::Test, or ::testing::TestWithParam<Link> for a suite over both links.
// Everything the stand-in shows goes to the file m_shownPath.
template <class Base = ::testing::Test> class StandInTest : public Base {
  protected:
    void SetUp() override {
        Driver();
        // Before this fixture's own value, so that a count after TearDown sees what leaked.
        m_live = hvLiveCount();
        m_value = hvCreate();
        m_shownPath = m_dir.file("shown");
        m_shown = std::fopen(m_shownPath.c_str(), "w");
        ServePrinter(Options());
    }
    void TearDown() override {
        Driver().StopComm(0, 0, 0, 0);
        StopPrinter();
        std::fclose(m_shown);
        hvRelease(m_value);
        if (m_record)
            hvRelease(m_record);
        m_record = 0;
    }

    Link TheLink() const {
        if constexpr (std::is_base_of_v<::testing::WithParamInterface<Link>, Base>)
            return this->GetParam();
        else
            return Link::Tcp;
    }
    // A stand-in on port (0: a free one), and on the pseudo-terminal of a serial link.
    host::ListenOptions Options(uint16_t port = 0) const {
        host::ListenOptions o;
        o.port = port;
        if (TheLink() == Link::Serial)
            o.serial = m_dir.file("printer");
        return o;
    }
    // A stand-in before it, whose thread has ended, goes first: o may name its port.
    void ServePrinter(const host::ListenOptions& o) {
        m_printer.reset();
        m_printer = std::make_unique<host::StandInPrinter>(o, m_shown, m_shown);
        m_serving = std::thread([this] { m_printer->Run(); });
    }
    void StopPrinter() {
        m_printer->Stop();
        m_serving.join();
        m_printer.reset();
    }

    // The settings that reach the stand-in over the link.
    void PutLink(CConfigData& bag) const {
        if (TheLink() == Link::Tcp) {
            bag.PutStr("IO.Type", "Ethernet");
            bag.PutStr("IO.Ethernet.Host", "127.0.0.1");
            bag.PutUInt("IO.Ethernet.Port", m_printer->Port());
        } else {
            bag.PutStr("IO.Type", "Serial");
            bag.PutStr("IO.Serial.Device", m_dir.file("printer").c_str());
            bag.PutUInt("IO.Serial.DataBits", 8);
            bag.PutUInt("IO.Serial.Parity", 0);
            bag.PutUInt("IO.Serial.StopBits", 0);
        }
    }
    // Hands the driver bag as its settings record (releasing the one of an earlier start) and
    // starts communication.
    void StartWith(const CConfigData& bag) {
        if (m_record)
            hvRelease(m_record);
        m_record = hvCreate();
        ASSERT_EQ(bag.CopyToHVALUE(m_record), S_OK);
        Driver().SetSettingsHandle(m_record);
        ASSERT_EQ(Driver().StartComm(0, 0, 0, 0), 1);
    }

    // What the driver counts as sent over the link.
    double BytesSent() {
        IORequest r = MakeRequest(5, 65535, 0, 2, 1);
        EXPECT_EQ(Driver().IO(&r, m_value), 1);
        return GetNumber(m_value);
    }
    // The driver's message queue, emptied.
    std::vector<QueuedMessage> Messages() {
        IORequest r = ReadMessagesRequest();
        EXPECT_EQ(Driver().IO(&r, m_value), 1);
        return MessagesIn(m_value);
    }

    TempDir m_dir;
    std::string m_shownPath;
    std::FILE* m_shown = nullptr;
    std::unique_ptr<host::StandInPrinter> m_printer;
    std::thread m_serving;
    HVALUE m_record = 0;
    HVALUE m_value = 0;
    unsigned m_live = 0;
};

} // namespace test
