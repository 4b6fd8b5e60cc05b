// System services: SD card presence, the USB mass-storage unit, network addresses, the MAC
// address, the static-address and Wi-Fi settings files and the interface restart.
#include "tests/support/recordingbridge.h"
#include "tests/support/hangbound.h"
#include "tests/support/simboardtest.h"

#include "board/board.h"
#include "board/sim/simexternal.h"
#include "core/homebridge.h"
#include "core/sysserv.h"

#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class SystemServicesTest : public SimBoardTest {
protected:
    void SetUp() override
    {
        SimBoardTest::SetUp();
        // The simulated root gets a /dev folder so that setCard can create the card's device file
        // there.
        mkdir(hostPath("/dev").c_str(), 0777);
    }
    void TearDown() override
    {
        // The global is cleared before the base teardown, so no later test finds this fixture's
        // bridge in it.
        po_g_homeBridge.store(nullptr);
        SimBoardTest::TearDown();
    }

    // Sets the card state from scratch: the device file and the mount point folder are removed
    // first, with failures ignored when they are absent, and then each is created only if asked
    // for.
    void setCard(bool device, bool mounted)
    {
        ::unlink(hostPath(kSimSdDevice).c_str());
        ::rmdir(hostPath(kSimSdMountPoint).c_str());
        if (device) {
            ASSERT_TRUE(writeBoardFile(kSimSdDevice, ""));
        }
        if (mounted) {
            ASSERT_EQ(mkdir(hostPath(kSimSdMountPoint).c_str(), 0777), 0);
        }
    }
    // Reads the files that setIpParams and setWifiParams write, through the simulated root.
    std::string interfaces() const { return readHostFile(hostPath("/etc/network/interfaces")); }
    std::string wifi() const { return readHostFile(hostPath("/media/private/sta_settings.conf")); }

    // Never destroyed: the bridge global may be read until the test ends.
    TRecordingBridge* bridge()
    {
        if (!bridge_)
            bridge_ = new TRecordingBridge();
        return bridge_;
    }
    TRecordingBridge* bridge_ = nullptr;
};

TEST_F(SystemServicesTest, SdCardNeedsBothTheDeviceAndTheMountPoint)
{
    struct Row {
        bool device, mounted, present;
    };
    // A card counts as present only when both the device file and the mount point exist; either
    // one alone is not enough.
    for (const Row row : {Row{false, false, false}, Row{true, false, false}, Row{false, true, false},
                          Row{true, true, true}}) {
        SCOPED_TRACE(std::to_string(row.device) + std::to_string(row.mounted));
        setCard(row.device, row.mounted);
        EXPECT_EQ(isSdcardPresent(), row.present);
    }
}

TEST_F(SystemServicesTest, UsbMassStorageExposesTheMediumOfTheMode)
{
    struct Row {
        int mode;
        bool device, mounted;
        const char* file;
        const char* readOnly;
    };
    // Mode 0x8000 exposes one partition when the mount point exists and another otherwise,
    // whatever the device file; modes 16 and 128 expose a third partition with the unit's
    // read-only file set to 1, whatever the card state.
    const Row rows[] = {
        {0x8000, false, false, "/dev/mmcblk2p5", "0"},
        {0x8000, true, false, "/dev/mmcblk2p5", "0"},  // card not mounted
        {0x8000, true, true, "/dev/mmcblk0p1", "0"},
        {0x8000, false, true, "/dev/mmcblk0p1", "0"},  // the mount point decides
        {16, true, true, "/dev/mmcblk2p7", "1"},
        {128, false, false, "/dev/mmcblk2p7", "1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.mode) + " " + std::to_string(row.device) + std::to_string(row.mounted));
        setCard(row.device, row.mounted);
        setUsbMassStorage(row.mode);
        // Written literally, never mapped to the simulated root.
        EXPECT_EQ(readHostFile(hostPath(kUsbLunFile)), row.file);
        EXPECT_EQ(readHostFile(hostPath(kUsbLunReadOnly)), row.readOnly);
    }

    // A unit file that is not there is skipped, never created.
    ASSERT_EQ(::unlink(hostPath(kUsbLunReadOnly).c_str()), 0);
    // Mode 16 still writes the medium file even though the read-only file is gone.
    setUsbMassStorage(16);
    struct stat st;
    EXPECT_NE(stat(hostPath(kUsbLunReadOnly).c_str(), &st), 0);
    EXPECT_EQ(readHostFile(hostPath(kUsbLunFile)), "/dev/mmcblk2p7");
}

TEST_F(SystemServicesTest, IpAddressOfTheFirstWiredOrWirelessInterface)
{
    struct Row {
        const char* what;
        std::vector<TNetInterface> table;
        bool found;
        const char* address;
        const char* netmask;
    };
    const TNetInterface lo{"lo", true, {{"127.0.0.1", "255.0.0.0"}}, "00:00:00:00:00:00"};
    const TNetInterface eth0{"eth0", true, {{"192.0.2.10", "255.255.255.0"}}, "02:42:56:00:02:0A"};
    const TNetInterface eth0Bare{"eth0", true, {}, "02:42:56:00:02:0A"};
    const TNetInterface wifi0{"wifi0", true, {{"10.0.0.5", "255.0.0.0"}}, "02:00:00:00:00:09"};
    const TNetInterface usb0{"usb0", true, {{"172.16.0.1", "255.255.0.0"}}, "-"};
    // Only eth0 and wifi0 count, taken in the order they are listed, and one without an address is
    // passed over; when neither is found, the address and the netmask both read 0.0.0.0.
    const std::vector<Row> rows = {
        {"seeded", {lo, eth0}, true, "192.0.2.10", "255.255.255.0"},
        {"wifi0 listed first", {lo, wifi0, eth0}, true, "10.0.0.5", "255.0.0.0"},
        {"eth0 without address", {lo, eth0Bare, wifi0}, true, "10.0.0.5", "255.0.0.0"},
        {"other interfaces only", {lo, usb0}, false, "0.0.0.0", "0.0.0.0"},
        {"eth0 absent", {lo}, false, "0.0.0.0", "0.0.0.0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(simWriteInterfaces(row.table));
        bool dhcp = true;
        std::string address = "x", netmask = "x", gateway = "x";
        EXPECT_EQ(getIpAddress(dhcp, address, netmask, gateway), row.found);
        EXPECT_FALSE(dhcp);
        EXPECT_EQ(address, row.address);
        EXPECT_EQ(netmask, row.netmask);
        EXPECT_EQ(gateway, "0.0.0.0");
    }
}

TEST_F(SystemServicesTest, MacAddressOfEth0OrZerosPromptly)
{
    std::string mac;
    EXPECT_TRUE(getMacAddress(mac));
    // The eth0 address comes back in lowercase with hyphens between the bytes.
    EXPECT_EQ(mac, "02-42-56-00-02-0a");

    // Removing eth0 from the simulated table leaves nothing to read; the call still returns true,
    // with zeros.
    ASSERT_TRUE(simRemoveInterface("eth0"));
    mac = "x";
    {
        // A few tries, then zeros: a call that waited for the interface to come back never ends.
        // How long the few tries take is the host's matter.
        TWatchdog watch("the address of an interface that is gone");
        EXPECT_TRUE(getMacAddress(mac));
    }
    EXPECT_EQ(mac, "00-00-00-00-00-00");
}

TEST_F(SystemServicesTest, StaticAddressReplacesTheStanzaOfTheInterface)
{
    // The file holds a blank line, an auto line and a dhcp stanza for eth0, followed by a stanza
    // for wifi0.
    ASSERT_TRUE(writeBoardFile("/etc/network/interfaces",
                               "auto lo\n"
                               "iface lo inet loopback\n"
                               "\n"
                               "auto eth0\n"
                               "iface eth0 inet dhcp\n"
                               "iface wifi0 inet dhcp\n"));
    po_g_homeBridge.store(bridge());

    // The expected result below shows the rules: blank lines and the old eth0 stanza are dropped,
    // other lines keep their order, and the new static stanza goes at the end, with an 8-bit
    // netmask because the first byte is 10.
    EXPECT_TRUE(setIpParams("eth0", "10.1.2.3"));

    EXPECT_EQ(interfaces(), "auto lo\n"
                            "iface lo inet loopback\n"
                            "auto eth0\n"
                            "iface wifi0 inet dhcp\n"
                            "iface eth0 inet static\n"
                            "    address 10.1.2.3\n"
                            "    netmask 255.0.0.0\n");
    // Both interfaces go down, wifi0 first, then only the configured one comes up; the bridge is
    // asked once to refresh.
    EXPECT_EQ(simReadToolsLog(), "ifdown wifi0\nifdown eth0\nifup eth0\n");
    EXPECT_EQ(bridge()->calls(), std::vector<std::string>{"refreshConfig()"});
    struct stat st;
    // No temporary file is left beside the settings file.
    EXPECT_NE(stat(hostPath("/etc/network/interfaces.tmp").c_str(), &st), 0);
}

TEST_F(SystemServicesTest, StaticAddressSkipsTheOldStanzaUpToTheNextOneAndDropsAutoWifi)
{
    ASSERT_TRUE(writeBoardFile("/etc/network/interfaces",
                               "auto wifi0\n"
                               "iface wifi0 inet dhcp\n"
                               "    wpa-conf /media/private/sta_settings.conf\n"
                               "# wired\n"
                               "iface eth0 inet static\n"
                               "    address 192.0.2.99\n"
                               "    gateway 192.0.2.1\n"
                               "auto usb0\n"));
    // No bridge is stored in this test, and the call still succeeds.
    EXPECT_TRUE(setIpParams("wifi0", "192.168.1.20"));
    // The old wifi0 stanza is skipped up to the comment line after its indented line, and the auto
    // wifi0 line goes too; auto usb0 stays, and a first byte of 192 gives a 24-bit netmask.
    EXPECT_EQ(interfaces(), "# wired\n"
                            "iface eth0 inet static\n"
                            "    address 192.0.2.99\n"
                            "    gateway 192.0.2.1\n"
                            "auto usb0\n"
                            "iface wifi0 inet static\n"
                            "    address 192.168.1.20\n"
                            "    netmask 255.255.255.0\n");
}

TEST_F(SystemServicesTest, NetmaskFollowsTheClassOfTheAddress)
{
    struct Row {
        const char* address;
        const char* written;
        const char* netmask;
    };
    const Row rows[] = {
        {"192.168.1.20", "192.168.1.20", "255.255.255.0"}, {"192.0.0.0", "192.0.0.0", "255.255.255.0"},
        {"191.255.255.255", "191.255.255.255", "255.255.0.0"}, {"172.16.0.5", "172.16.0.5", "255.255.0.0"},
        {"128.0.0.0", "128.0.0.0", "255.255.0.0"}, {"127.0.0.1", "127.0.0.1", "255.0.0.0"},
        {"010.001.002.003", "10.1.2.3", "255.0.0.0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        // Emptying the file before each row makes the new stanza the whole expected content.
        ASSERT_TRUE(writeBoardFile("/etc/network/interfaces", ""));
        EXPECT_TRUE(setIpParams("eth0", row.address));
        EXPECT_EQ(interfaces(), std::string("iface eth0 inet static\n    address ") + row.written
                                    + "\n    netmask " + row.netmask + "\n");
    }
}

TEST_F(SystemServicesTest, InvalidAddressChangesNothingAndRestartsNothing)
{
    const std::string before = interfaces();
    // The file is checked to be non-empty so that comparing it afterwards proves it was neither
    // emptied nor rewritten.
    ASSERT_FALSE(before.empty());
    // The refused forms are: three or five parts, an octet over 255 or of four digits, letters,
    // empty text or an empty part, blanks on either side, a sign, an embedded line end and a null
    // pointer.
    const char* addresses[] = {"1.2.3", "256.1.1.1", "1.2.3.4.5", "a.b.c.d", "", "1.2.3.4 ", " 1.2.3.4",
                               "1..2.3", "1.2.3.1000", "-1.2.3.4", "1.2.3.4\nauto x", nullptr};
    for (const char* address : addresses) {
        SCOPED_TRACE(address ? address : "(null)");
        EXPECT_FALSE(setIpParams("eth0", address));
    }
    // Interface names that are empty, that hold a line end or a blank, or that are null are
    // refused too, and no file or tool is touched.
    for (const char* name : {"", "eth0\nauto x", "eth 0", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(name ? name : "(null)");
        EXPECT_FALSE(setIpParams(name, "10.1.2.3"));
    }
    EXPECT_EQ(interfaces(), before);
    EXPECT_EQ(simReadToolsLog(), "");
}

TEST_F(SystemServicesTest, SettingsFileThatCannotBeOpenedGivesOnlyTheNewStanza)
{
    // With the settings file gone, the call still succeeds and writes only the new stanza.
    ASSERT_EQ(::unlink(hostPath("/etc/network/interfaces").c_str()), 0);
    EXPECT_TRUE(setIpParams("eth0", "10.1.2.3"));
    EXPECT_EQ(interfaces(), "iface eth0 inet static\n    address 10.1.2.3\n    netmask 255.0.0.0\n");
}

TEST_F(SystemServicesTest, WifiSettingsForEachSecurityKind)
{
    const std::string header = "ctrl_interface=/var/run/wpa_supplicant\n"
                               "update_config=1\n"
                               "uuid=12345678-9abc-def0-1234-56789abcdef0\n"
                               "device_name=RS9113_n-Link\n"
                               "manufacturer=Redpine Signals INC\n"
                               "model_name=OneBox-Mobile\n"
                               "model_number=9113\n"
                               "serial_number=02\n"
                               "device_type=1-0050F204-1\n"
                               "os_version=01020300\n"
                               "config_methods=display push_button keypad\n"
                               "ap_scan=1\n"
                               "\n"
                               "network={\n"
                               "\tssid=\"Lab net\"\n";
    struct Row {
        const char* security;
        std::string block;
    };
    // Each security kind adds its own lines after the SSID: WPA-PSK gives cipher, key and protocol
    // lines, the WEP kinds give a key and its index, and NONE or a null pointer gives only
    // key_mgmt=NONE.
    const Row rows[] = {
        {"WPA-PSK",
         "\tpairwise=CCMP TKIP\n\tgroup=CCMP TKIP\n\tkey_mgmt=WPA-PSK\n\tpsk=\"KEY\"\n\tproto=WPA2 WPA\n"},
        {"WEP", "\twep_key0=\"KEY\"\n\twep_tx_keyidx=1\n\tkey_mgmt=NONE\n"},
        {"WPA2-WEP", "\twep_key0=\"KEY\"\n\twep_tx_keyidx=1\n\tkey_mgmt=NONE\n"},  // WEP is tested first
        {"NONE", "\tkey_mgmt=NONE\n"},
        {nullptr, "\tkey_mgmt=NONE\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.security ? row.security : "(null)");
        // The log is cleared for each row, so it holds only this call's restart, which brings
        // wifi0 up.
        simClearToolsLog();
        EXPECT_TRUE(setWifiParams("Lab net", row.security, "KEY"));
        // The file ends with the priority line and a closing brace, with no line end after it.
        EXPECT_EQ(wifi(), header + row.block + "\tpriority=1\n}");
        EXPECT_EQ(simReadToolsLog(), "ifdown wifi0\nifdown eth0\nifup wifi0\n");
    }
}

TEST_F(SystemServicesTest, WifiSettingsRefuseTextsThatWouldInjectDirectives)
{
    ASSERT_TRUE(writeBoardFile("/media/private/sta_settings.conf", "previous"));
    struct Row {
        const char* ssid;
        const char* key;
    };
    // Each row carries a quote, a line end, a backslash, a carriage return, DEL, a tab or a null
    // pointer in the SSID or the key, and any one of them makes the call fail.
    const Row rows[] = {
        {"net\"\n\tkey_mgmt=NONE", "KEY"}, {"net", "KEY\"\npsk=\"x"}, {"net\\", "KEY"}, {"net", "K\rEY"},
        {"net\x7f", "KEY"},               {"n\tet", "KEY"},           {nullptr, "KEY"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ssid ? row.ssid : "(null)");
        EXPECT_FALSE(setWifiParams(row.ssid, "WPA-PSK", row.key));
    }
    // A refused call leaves the previous file in place and runs no tool.
    EXPECT_EQ(wifi(), "previous");
    EXPECT_EQ(simReadToolsLog(), "");
}

TEST_F(SystemServicesTest, NetworkStartTakesBothDownThenOneUpAndRefreshesTheScreens)
{
    networkStart("eth0");  // no bridge yet: nothing to refresh
    po_g_homeBridge.store(bridge());
    networkStart("wifi0");
    // Each start takes wifi0 and then eth0 down, and brings up only the interface named.
    EXPECT_EQ(simReadToolsLog(), "ifdown wifi0\nifdown eth0\nifup eth0\n"
                                 "ifdown wifi0\nifdown eth0\nifup wifi0\n");
    // Only the second start, made once the bridge is stored, asks for a refresh.
    EXPECT_EQ(bridge()->calls(), std::vector<std::string>{"refreshConfig()"});
}

} // namespace
