/*
 * Checks how an update feed document becomes a LatestRelease, how version strings are split into
 * numbers and ordered, and how the feed address and display version are read from bundle values. A
 * table of FeedCase rows drives one parameterized test. Each body is parsed against the fixed feed
 * address. A row with no version expects a refusal with invalidPayload, and any other row has
 * every release field compared. The version and bundle tests are plain tables of inputs and
 * expected outputs, and the bundle values come from an in-memory map.
 */
#include <gtest/gtest.h>

#include <QHash>

#include "Support/UpdateFeed.h"
#include "app_test_support.h"

namespace tamsel::app::testing {
namespace {
namespace update_feed_test {

// Passed to every parse as the document's own address, so rows that give no usable page link
// expect this address as pageURL.
const QUrl feed(QStringLiteral("https://example.test/feed.json"));

// One feed body and the release it should yield. name becomes the test case name, so each must be
// unique and use only letters, digits and underscores.
struct FeedCase {
  const char* name;
  const char* body;
  // Absent: the document is refused.
  std::optional<QString> version;
  // Refusal rows leave page empty, and it is never read for them because the test returns before
  // comparing fields.
  QString page;
  // download and notes are compared absent-for-absent: an empty optional expects no value at all,
  // not an empty string or URL.
  std::optional<QString> download;
  std::optional<QString> notes;
};

class FeedDocument : public ::testing::TestWithParam<FeedCase> {};

TEST_P(FeedDocument, Parses) {
  const FeedCase& c = GetParam();
  const LatestRelease::Parsed parsed = LatestRelease::parse(QByteArray(c.body), feed);
  // A row without a version stands for a refused document, so only the missing release and the
  // error code are checked.
  if (!c.version) {
    EXPECT_FALSE(parsed.release);
    EXPECT_EQ(parsed.error, UpdateCheckError::invalidPayload);
    return;
  }
  // ASSERT ends the case here, so the dereferences below never touch an empty release.
  ASSERT_TRUE(parsed.release);
  EXPECT_EQ(parsed.release->version, *c.version);
  EXPECT_EQ(parsed.release->pageURL, QUrl(c.page));
  EXPECT_EQ(parsed.release->downloadURL,
            c.download ? std::optional<QUrl>(QUrl(*c.download)) : std::nullopt);
  EXPECT_EQ(parsed.release->notes, c.notes);
}

// The rows pin the order of choices. tag_name is tried before version, and version before name; an
// empty tag_name refuses the document, while a non-text one is skipped. A leading v is stripped
// and whitespace is trimmed. A url ending in a download extension serves as both download and
// page. Named download keys win whatever their extension. Among assets, the first object whose
// link looks like a download is used, and its url field counts only when there is no text browser
// link.
INSTANTIATE_TEST_SUITE_P(
    Cases, FeedDocument,
    ::testing::Values(
        FeedCase{"OnlyTagNameGivesTheFeedAsPage",
                 R"({"tag_name":"V1.4.0"})",
                 "1.4.0",
                 "https://example.test/feed.json",
                 {},
                 {}},
        FeedCase{
            "EmptyTagNameIsNotPassedOver", R"({"tag_name":"","version":"2.0"})", {}, {}, {}, {}},
        FeedCase{"NonTextTagNameCountsAsMissing",
                 R"({"tag_name":7,"version":"2.0"})",
                 "2.0",
                 "https://example.test/feed.json",
                 {},
                 {}},
        FeedCase{"NameIsTheLastChoice",
                 R"({"name":" v3 "})",
                 "3",
                 "https://example.test/feed.json",
                 {},
                 {}},
        FeedCase{"BareVIsAnEmptyVersion",
                 R"({"version":"v"})",
                 "",
                 "https://example.test/feed.json",
                 {},
                 {}},
        FeedCase{"NoVersionAtAll", R"({"url":"https://example.test/a.dmg"})", {}, {}, {}, {}},
        FeedCase{"TopLevelArray", "[]", {}, {}, {}, {}},
        FeedCase{"NotJSON", "<html>", {}, {}, {}, {}},
        FeedCase{"ZipUrlIsDownloadAndPage",
                 R"({"version":"1","url":"https://x.test/T.zip"})",
                 "1",
                 "https://x.test/T.zip",
                 "https://x.test/T.zip",
                 {}},
        FeedCase{"NonDownloadUrlIsThePage",
                 R"({"version":"1","url":"https://x.test/releases/1","notes":" fixes \n"})",
                 "1",
                 "https://x.test/releases/1",
                 {},
                 "fixes"},
        FeedCase{
            "NamedDownloadKeysWinWhateverTheirExtension",
            R"({"version":"1","dmg_url":"https://x.test/a.txt","download_url":"https://x.test/b.bin","html_url":"https://x.test/p"})",
            "1",
            "https://x.test/p",
            "https://x.test/b.bin",
            {}},
        FeedCase{
            "FirstAssetThatIsADownloadWins",
            R"({"version":"1","assets":[{"browser_download_url":"https://x.test/n.txt","url":"https://x.test/skip.dmg"},{"browser_download_url":"https://x.test/T.dmg"}]})",
            "1",
            "https://x.test/T.dmg",
            "https://x.test/T.dmg",
            {}},
        FeedCase{
            "AssetUrlUsedOnlyWithoutBrowserLink",
            R"({"version":"1","assets":[{"browser_download_url":5,"url":"https://x.test/T.DMG?sig=1"}],"page_url":"https://x.test/p"})",
            "1",
            "https://x.test/p",
            "https://x.test/T.DMG?sig=1",
            {}},
        FeedCase{"AssetsThatAreNotObjectsGiveNoLink",
                 R"({"version":"1","assets":["https://x.test/T.dmg"]})",
                 "1",
                 "https://example.test/feed.json",
                 {},
                 {}},
        FeedCase{"BlankNotesAreAbsent",
                 R"({"version":"1","notes":"   "})",
                 "1",
                 "https://example.test/feed.json",
                 {},
                 {}}),
    [](const ::testing::TestParamInfo<FeedCase>& info) { return std::string(info.param.name); });

// Each run of digits becomes one part and other characters only separate runs. "2.0-beta.3" gives
// 2, 0, 3, and the parenthesized build number in "1.2.3 (45)" becomes a fourth part.
TEST(UpdateVersions, PartsAndComparison) {
  EXPECT_EQ(UpdateVersions::versionParts(QStringLiteral("2.0-beta.3")),
            (std::vector<qint64>{2, 0, 3}));
  EXPECT_EQ(UpdateVersions::versionParts(QStringLiteral("1.2.3 (45)")),
            (std::vector<qint64>{1, 2, 3, 45}));
  EXPECT_EQ(UpdateVersions::versionParts(QStringLiteral("vV1.2vv")), (std::vector<qint64>{1, 2}));
  // Beyond 64 bits, or a numeric character that is not an ASCII digit: 0.
  EXPECT_EQ(UpdateVersions::versionParts(QStringLiteral("1.99999999999999999999.٣")),
            (std::vector<qint64>{1, 0, 0}));

  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Missing trailing parts count as zero, so "1.2" equals "1.2.0". Parts compare as numbers, so
  // 1.9 is below 1.10. A pre-release word does not lower a version: "2.0-beta.3" ranks above "2.0"
  // by its extra part 3.
  for (const Case& c : {Case{"1.2", "1.2.0", 0}, Case{"1.2.1", "1.2", 1}, Case{"1.9", "1.10", -1},
                        Case{"2.0-beta.3", "2.0", 1}, Case{"", "v", 0}, Case{"0.0.3", "1", -1}}) {
    const int got = UpdateVersions::compareVersions(QString::fromUtf8(c.a), QString::fromUtf8(c.b));
    // Only the sign of compareVersions is checked, so the result is reduced to -1, 0 or 1 first.
    EXPECT_EQ((got > 0) - (got < 0), c.expected) << c.a << " vs " << c.b;
  }
}

// A BundleInfo backed by a map, so each test sets exactly the bundle values it needs. A key that
// is absent yields nullopt rather than an empty string.
class MapBundle final : public BundleInfo {
 public:
  explicit MapBundle(QHash<QString, QString> values) : values_(std::move(values)) {}
  std::optional<QString> value(const QString& key) const override {
    if (!values_.contains(key)) return std::nullopt;
    return values_.value(key);
  }

 private:
  QHash<QString, QString> values_;
};

// The feed address is trimmed, and whitespace alone counts as no address. The display version is
// the short version, followed by the build number in parentheses only when the two differ, and
// "0.0.3" stands in when no short version is given.
TEST(AppVersion, FeedAddressAndDisplayVersion) {
  EXPECT_FALSE(AppVersion::updateCheckURL(MapBundle({})));
  EXPECT_FALSE(AppVersion::updateCheckURL(MapBundle({{"TamselUpdateCheckURL", " \n "}})));
  EXPECT_EQ(AppVersion::updateCheckURL(MapBundle({{"TamselUpdateCheckURL", " http://h/f \n"}})),
            QUrl(QStringLiteral("http://h/f")));

  EXPECT_EQ(AppVersion::displayString(MapBundle({})), QStringLiteral("0.0.3"));
  EXPECT_EQ(AppVersion::displayString(MapBundle({{"CFBundleVersion", "9"}})),
            QStringLiteral("0.0.3 (9)"));
  EXPECT_EQ(AppVersion::displayString(
                MapBundle({{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "27"}})),
            QStringLiteral("1.4 (27)"));
  EXPECT_EQ(AppVersion::displayString(
                MapBundle({{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "1.4"}})),
            QStringLiteral("1.4"));
  // The program itself names no feed unless its build was given one.
  EXPECT_FALSE(AppVersion::updateCheckURL(BundleInfo::main()));
}

}  // namespace update_feed_test
}  // namespace
}  // namespace tamsel::app::testing
