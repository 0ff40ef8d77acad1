/*
 * Unit tests for the device helpers. They cover how a request URL is split or refused with its
 * exact error text, and the order of the probe URL checks. They also cover device ID checks and
 * path form, picking the latest device from a stream by time window, the text of a device list
 * line, and the JSON body of an add-device policy.
 */
#include "device/device.h"

#include <gtest/gtest.h>

#include "device/device_id.h"

namespace device {
namespace {

TEST(RequestURI, AcceptsWhatTheProbeNeedsAndNamesTheFault) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    const char* port;
  };
  // Each accepted case must yield exactly this scheme, host and port. The scheme comes out lower
  // case, user info is dropped, an IPv6 host loses its brackets, and a missing part is an empty
  // string.
  for (const Case& c : std::vector<Case>{{"https://h.example/x?y", "https", "h.example", ""},
                                         {"HTTPS://u:p@h.example:8443", "https", "h.example", "8443"},
                                         {"https://[::1]:9/", "https", "::1", "9"},
                                         {"/only/a/path", "", "", ""}}) {
    auto aURL = ParseRequestURI(c.url);
    ASSERT_TRUE(aURL) << c.url << ": " << aURL.error().text();
    EXPECT_EQ(aURL->scheme, c.scheme);
    EXPECT_EQ(aURL->host, c.host);
    EXPECT_EQ(aURL->port, c.port);
  }
  // Each entry pairs a refused URL with the full error text expected, which starts with the quoted
  // URL.
  for (const auto& [aURL, aError] : std::vector<std::pair<std::string, std::string>>{
           {"h.example/x", R"(parse "h.example/x": Bad scheme)"},
           {":x", R"(parse ":x": Bad scheme)"},
           {"https:opaque", R"(parse "https:opaque": Unsupported number of slashes following scheme)"},
           // libcurl's own text for these differs by version (8 calls them
           // malformed input): only the tool's part of the line is checked.
           {"https://h\x01", R"(parse "https://h\x01": )"},
           {"https://h:8a/", R"(parse "https://h:8a/": Port number was not a decimal number between 0 and 65535)"},
           {"https://h:99999999/", R"(parse "https://h:99999999/": Port number was not a decimal number between 0 and 65535)"},
           {"https://[::1/", R"(parse "https://[::1/": Bad IPv6 address)"},
           {"https://[::1]]/", R"(parse "https://[::1]]/": Port number was not a decimal number between 0 and 65535)"},
           {"https://h{/", R"(parse "https://h{/": Bad hostname)"},
           {"https://h i/", R"(parse "https://h i/": )"}}) {
    auto aParsed = ParseRequestURI(aURL);
    ASSERT_FALSE(aParsed) << aURL;
    // An expected text ending in ": " is only a prefix: the real text must start with it and carry
    // some library text after it.
    if (aError.ends_with(": ")) {
      EXPECT_TRUE(aParsed.error().text().starts_with(aError)) << aParsed.error().text();
      EXPECT_GT(aParsed.error().text().size(), aError.size()) << aParsed.error().text();
    } else {
      EXPECT_EQ(aParsed.error().text(), aError);
    }
  }
}

TEST(ProbeURL, LengthThenSyntaxThenScheme) {
  const std::string aBase = "https://h.example/";
  // The base is 18 characters, so 110 'a's make exactly 128 and pass, and 111 make 129 and fail on
  // length before any parsing.
  EXPECT_TRUE(CheckProbeURL(aBase + std::string(128 - aBase.size(), 'a')));
  EXPECT_EQ(CheckProbeURL(aBase + std::string(129 - aBase.size(), 'a')).error().text(), "probeURL is too long");
  EXPECT_EQ(CheckProbeURL("ftp://h/").error().text(), "probeURL scheme is not https");
  // A path alone parses with an empty scheme, so it fails the https test rather than parsing.
  EXPECT_EQ(CheckProbeURL("/h").error().text(), "probeURL scheme is not https");
}

TEST(DeviceID, StandardBase64OfSixteenBytes) {
  // ValidateDeviceID returns an error that is empty for a valid ID.
  EXPECT_FALSE(ValidateDeviceID("AAECAwQFBgcICQoLDA0ODw=="));
  EXPECT_EQ(ValidateDeviceID("AAAA").text(), "device AAAA is not valid length for a device ID");
  // The unpadded 22-character form fails with the general message, not the length message.
  EXPECT_EQ(ValidateDeviceID("AAECAwQFBgcICQoLDA0ODw").text(),
            "device AAECAwQFBgcICQoLDA0ODw is not valid device ID");
  // The path form is expected to turn '+' into '-' and '/' into '_' and to drop the '=' padding.
  EXPECT_EQ(*DevicePathID("+/+/AAAAAAAAAAAAAAAAAA=="), "-_-_AAAAAAAAAAAAAAAAAA");
  // Listed IDs are not validated: they still make one segment or none.
  EXPECT_EQ(DevicePathID("..").error().text(), "device ID cannot be \"..\"");
}

TEST(LatestDevice, OnlyFetchesStrictlyAfterTheCutOffCount) {
  // The two-minute window starts at 11:32:44. The "old" entry sits exactly on that cut-off, so it
  // is left out and only "new" counts.
  const int64_t aNow = 1702640084;  // 2023-12-15T11:34:44Z
  std::vector<StreamInfo> aStream = {{"old", "2023-12-15T11:32:44Z"}, {"new", "2023-12-15T11:32:45.5Z"},
                                     {"new", "2023-12-15T11:34:44Z"}};
  auto aLatest = LatestDeviceIDOf(aStream, aNow);
  ASSERT_TRUE(aLatest);
  EXPECT_EQ(*aLatest, "new");
  // Moving "old" to 11:33:00 puts two different IDs inside the window, which is refused.
  aStream[0].AddTime = "2023-12-15T11:33:00Z";
  EXPECT_EQ(LatestDeviceIDOf(aStream, aNow).error().text(),
            "multiple different devices have used the account in the last 2 minutes");
  EXPECT_EQ(LatestDeviceIDOf({}, aNow).error().text(), "no devices have used the account in the last 2 minutes");
}

TEST(DeviceList, LineLeavesOutWhatIsNotSet) {
  Device d;
  d.DeviceID = "id";
  d.SecurityRules = "r";
  d.RejectionPolicy = "j";
  d.AnnotationPolicy = "a";
  d.PinMode = "pin";
  d.BanMode = "query";
  d.Label = "x";
  // With no user name the label stands alone, and a ban mode of "query" adds nothing to the line.
  EXPECT_EQ(DeviceLine(d), " id r,j,a  pin  x");
  d.BanMode = "unban";
  d.UserName = "u";
  d.ConfigOptions = {"o", ""};
  // With a user the label goes in parentheses after it, and the options are joined with ", ". The
  // empty option still leaves a trailing separator.
  EXPECT_EQ(DeviceLine(d), " id r,j,a  pin  unban  u (x)  configOptions:o, ");
}

TEST(AddDevicePolicy, EveryKeyAndAnEmptyOptionList) {
  AddDevicePolicy p{"r", "j", "a", "pin", "query", "", "", {}};
  // Every key is written even when its value is empty, and no options still give an empty array.
  EXPECT_EQ(EncodeAddDevicePolicy(p), R"({"securityPolicy":"r","rejectionPolicy":"j","annotationPolicy":"a",)"
                                      R"("pinMode":"pin","banMode":"query","label":"","probeURL":"","configOptions":[]})");
}

}  // namespace
}  // namespace device
