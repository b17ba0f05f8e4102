// One suite of device exchanges run against the in-process simulated product and against q5sim
// serving the same product over its Unix socket: whatever stands in for the device must pass it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "Morvel/Protocol/MorvelApi.h"
#include "Morvel/Protocol/RegionReader.h"
#include "Platform/Os/Clock.h"
#include "Platform/Os/Trace.h"
#include "Q5simProcess.h"
#include "Simulator/SimulateOption.h"
#include "TempFolder.h"

namespace {

// q5sim on a socket in a fresh temporary folder.
class SimServer {
  public:
    // If the temporary folder could not be made, its root is empty. No server is started and Ready
    // stays false, which SetUp then asserts.
    SimServer() {
        if (!m_folder.Root().empty()) {
            m_socket = m_folder.Path("q5.sock");
            m_process = std::make_unique<simtest::Q5simProcess>(m_socket);
        }
    }
    // The server ends before its folder goes.
    ~SimServer() { m_process.reset(); }
    // The process counts as ready only once its banner contains "serving".
    bool Ready() const {
        return m_process && m_process->Banner().find("serving") != std::string::npos;
    }
    const std::string& Socket() const { return m_socket; }

  private:
    TempFolder m_folder;
    std::string m_socket;
    std::unique_ptr<simtest::Q5simProcess> m_process;
};

enum class Kind { InProcess, Socket };

class DeviceSuite : public ::testing::TestWithParam<Kind> {
  protected:
    void SetUp() override {
        // An empty option selects the in-process product. The Socket kind passes "unix:" plus the
        // server's socket path.
        std::string option;
        if (GetParam() == Kind::Socket) {
            m_server = std::make_unique<SimServer>();
            ASSERT_TRUE(m_server->Ready());
            option = "unix:" + m_server->Socket();
        }
        std::string error;
        m_env = sim::MakeSimulatedEnvironment(option, &error);
        ASSERT_TRUE(m_env) << error;
        // Latency is set only when the environment exposes a product object.
        if (m_env->Product() != nullptr) {
            m_env->Product()->SetLatency(0);
        }
        // The scoped backend routes the API's device traffic to this environment. TearDown
        // releases the three in reverse order, so nothing outlives what it uses.
        m_useBackend = std::make_unique<hid::ScopedBackend>(m_env->Backend());
        m_api = std::make_unique<MorvelApi>();
    }
    void TearDown() override {
        m_api.reset();
        m_useBackend.reset();
        m_env.reset();
    }

    os::VirtualClock m_clock;
    // Installs the virtual clock for the whole test, so waiting code sees only its time.
    os::ScopedClock m_useClock{m_clock};
    std::unique_ptr<SimServer> m_server;
    std::unique_ptr<sim::SimulatedEnvironment> m_env;
    std::unique_ptr<hid::ScopedBackend> m_useBackend;
    std::unique_ptr<MorvelApi> m_api;
};

TEST_P(DeviceSuite, RegionsOfTheDefaultProduct) {
    ASSERT_EQ(m_api->USBCountDevices(), 1);
    RegionList regions;
    bool emptied = false;
    // The callback only records that it ran; the test requires that ReadRegions called it.
    ASSERT_EQ(ReadRegions(*m_api, regions, [&] { emptied = true; }), RegionReadResult::Succeeded);
    EXPECT_TRUE(emptied);
    // Every map that offers an action, in device and map order; "Firmware" offers none.
    std::vector<std::string> names;
    for (const auto& r : regions) {
        names.push_back(r->deviceName + "/" + r->name + "@" + r->version);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Q5/Settings@1.02", "Q5/Scenes@2.10",
                                               "Q5/Calibration@1.00", "G8/Presets@3.01",
                                               "G8/Log@1.00", "G8/Config@2.00", "G8/Boot@1.10"}));
    // Index 1 is Q5/Scenes, so the field checks below also show how a map's record is decoded.
    const CNVMemMap& scenes = *regions[1];
    EXPECT_EQ(scenes.deviceIndex, 1);
    EXPECT_EQ(scenes.mapIndex, 1);
    EXPECT_EQ(scenes.flags, 0x18);
    EXPECT_EQ(scenes.fileType, 0xFFFF);
    EXPECT_EQ(scenes.startAddress, 0x20000u);
    EXPECT_EQ(scenes.pageSize, 0x1000u);
    EXPECT_EQ(scenes.maxSize, 0x10000u);
    // Index 3 is G8/Presets, the first region of the second device, whose map numbering starts
    // again at 0.
    EXPECT_EQ(regions[3]->deviceIndex, 2);
    EXPECT_EQ(regions[3]->mapIndex, 0);
}

TEST_P(DeviceSuite, MapPastTheLastIsRefusedWithCode5) {
    uint8_t memType = 0, flags = 0;
    uint16_t fileType = 0;
    uint32_t start = 0, page = 0, max = 0;
    std::string name;
    // Map index 4 is past the last map of either device, and both queries return 0x80000005.
    EXPECT_EQ(m_api->QueryNVMemMap(1, 4, memType, flags, fileType, start, page, max, name),
              static_cast<HRESULT>(0x80000005u));
    std::string version;
    EXPECT_EQ(m_api->QueryNVMemMapVersion(2, 4, version), static_cast<HRESULT>(0x80000005u));
}

TEST_P(DeviceSuite, BackupWriteReadBackAndCommitOfOnePage) {
    // Calibration: Q5 map 3, start 0xC00, page 0x40 -> first page 0x30.
    const uint8_t device = 1;
    // 0xC00 / 0x40 = 0x30, the first page of the Calibration region.
    const uint32_t page = 0xC00 / 0x40;
    ASSERT_EQ(m_api->SetMode(device, 1), S_OK);
    ASSERT_EQ(m_api->NVMemBackup(device, 3), S_OK);
    uint32_t status = 1;
    int polls = 0;
    // Polling is capped at 100 tries so a status stuck at busy fails the test instead of hanging
    // it.
    while (status != 0 && polls < 100) {
        ASSERT_EQ(m_api->QueryStatus(device, status), S_OK);
        ++polls;
    }
    EXPECT_EQ(status, 0u);

    uint32_t words[16];
    for (uint32_t i = 0; i < 16; ++i) {
        words[i] = 0xC0DE0000u + i;
    }
    uint8_t code = 0xFF;
    // The page goes out the way the transfer engine sends it: 44 bytes with more set, then the
    // last 20 at offset 44. The code changes from 0x00 to 0x01 only when the page is complete.
    ASSERT_EQ(m_api->NVMemWrite(device, true, page, 0, code, words, 44), S_OK);
    EXPECT_EQ(code, 0x00);
    ASSERT_EQ(m_api->NVMemWrite(device, false, page, 44, code, words + 11, 20), S_OK);
    EXPECT_EQ(code, 0x01);
    for (polls = 0, status = 1; status != 0 && polls < 100; ++polls) {
        ASSERT_EQ(m_api->QueryStatus(device, status), S_OK);
    }

    uint32_t back[16] = {};
    // Reads back in the same two chunks, and every word must match what was written.
    ASSERT_EQ(m_api->NVMemRead(device, page, 0, back, 44), S_OK);
    ASSERT_EQ(m_api->NVMemRead(device, page, 44, back + 11, 20), S_OK);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(back[i], words[i]) << "word " << i;
    }
    EXPECT_EQ(m_api->NVMemEraseBackup(device), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceSuite, ::testing::Values(Kind::InProcess, Kind::Socket),
                         [](const auto& info) {
                             // The second kind is named Q5sim, after the server process it talks
                             // to.
                             return info.param == Kind::InProcess ? "InProcess" : "Q5sim";
                         });

}  // namespace
