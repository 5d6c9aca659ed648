/*
 * Drives the QR command-line tool inside the test process and checks its exit status, output and
 * messages. RunTool gives the tool string streams for input, output and errors, so no child
 * process is needed. Where a test must show that the picture can be read, its pixels go through
 * ParsePbm, or QImage for PNG, to DecodePixels, which has zbar read the payload back. Status 0
 * means success, 1 a text or output file the tool could not handle, and 2 a bad command line.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "support/ZbarDecode.h"
#include "tools/QrTool.h"

namespace {

struct ToolRun {
    int Status;
    std::string Out;
    std::string Err;
};

ToolRun RunTool(const std::vector<std::string>& args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    const int status = RunQrTool(args, in, out, err);
    return {status, out.str(), err.str()};
}

// Reads a plain PBM back into rows of pixels (true = black).
std::vector<std::vector<bool>> ParsePbm(const std::string& pbm) {
    std::istringstream s(pbm);
    std::string magic;
    int w = 0, h = 0;
    s >> magic >> w >> h;
    EXPECT_EQ(magic, "P1");
    std::vector<std::vector<bool>> rows(h, std::vector<bool>(w));
    char c;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A row of pixels may be broken over several lines, so line breaks carry no meaning
            // and only the width tells where a row ends. The first pass also steps over the line
            // break after the height.
            do {
                s.get(c);
            } while (c == '\n' || c == ' ');
            rows[y][x] = c == '1';
        }
    return rows;
}

std::optional<std::string> DecodePixels(const std::vector<std::vector<bool>>& rows) {
    // Only the row count is passed as the side, so the picture must be square.
    return ZbarDecode(
        static_cast<int>(rows.size()), [&](int r, int c) { return static_cast<bool>(rows[r][c]); },
        2);
}

const std::string kPayload =
    "№ сумки:105;\r\n№ пакета:77;\r\nПолучатель:ООО Ромашка;\r\n"
    "Транзитный счет:40702810900000000001;\r\nСумма:1000,7 руб.;\r\nКассовый символ:2;\r\n";

}  // namespace

TEST(QrTool, PbmOfTheBagPayloadDecodesToItsUtf8WithByteOrderMark) {
    const ToolRun r = RunTool({"--format", "pbm", "--info", "-"}, kPayload);
    ASSERT_EQ(r.Status, 0) << r.Err;
    const auto rows = ParsePbm(r.Out);
    // Version 9 has 4 * 9 + 17 = 53 modules a side, and the default quiet zone adds 4 on both
    // sides: 61 rows at one pixel a module.
    EXPECT_EQ(rows.size(), 53u + 8u);
    EXPECT_EQ(DecodePixels(rows).value_or("<none>"), "\xEF\xBB\xBF" + kPayload);
    // The match covers the whole error stream, so nothing but the info line may be there; the mask
    // may be any of the eight.
    EXPECT_TRUE(std::regex_match(
        r.Err, std::regex("version=9 mask=[0-7] mode=4 encoding=4 level=L size=53\n")))
        << r.Err;
}

TEST(QrTool, ScaleQuietZoneAndLevelShapeThePicture) {
    const ToolRun r = RunTool({"--format", "pbm", "--scale", "3", "--quiet-zone", "2", "--level",
                               "H", "--info", "HELLO"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const auto rows = ParsePbm(r.Out);
    // 21 modules and a quiet zone of 2 on both sides, at 3 pixels a module: 75 rows. The zone
    // fills pixels 0 to 5, so pixel 6 is the first dark one.
    EXPECT_EQ(rows.size(), (21u + 4u) * 3u);
    // The top-left finder starts right after the two-module quiet zone.
    EXPECT_FALSE(rows[5][5]);
    EXPECT_TRUE(rows[6][6]);
    EXPECT_EQ(r.Err.substr(r.Err.find("level=")), "level=H size=21\n");
    EXPECT_NE(r.Err.find("mode=2 encoding=0"), std::string::npos) << r.Err;
    EXPECT_EQ(DecodePixels(rows).value_or("<none>"), "HELLO");
}

TEST(QrTool, PlainPbmLinesStayWithinSeventyCharacters) {
    // The picture is (21 + 8) * 4 = 116 pixels wide, so a row cannot fit on one line and has to be
    // broken.
    const ToolRun r = RunTool({"--format", "pbm", "--scale", "4", "x"});
    ASSERT_EQ(r.Status, 0);
    std::istringstream s(r.Out);
    std::string line;
    while (std::getline(s, line)) EXPECT_LE(line.size(), 70u);
}

TEST(QrTool, PngIsOneBitAndDecodes) {
    const ToolRun r =
        RunTool({"--format", "png", "--scale", "2", "--encoding", "7", "Сумма: 100 руб."});
    ASSERT_EQ(r.Status, 0) << r.Err;
    QImage image;
    ASSERT_TRUE(
        image.loadFromData(QByteArray(r.Out.data(), static_cast<qsizetype>(r.Out.size())), "PNG"));
    EXPECT_EQ(image.depth(), 1);
    EXPECT_EQ(image.width(), (21 + 8) * 2);
    std::vector<std::vector<bool>> rows(image.height(), std::vector<bool>(image.width()));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) rows[y][x] = qGray(image.pixel(x, y)) < 128;
    // One byte a character, 15 in all, with no byte-order mark; as UTF-8 the text would take 23.
    EXPECT_EQ(DecodePixels(rows).value_or("<none>"),
              "\xD1\xF3\xEC\xEC\xE0\x3A\x20\x31\x30\x30\x20\xF0\xF3\xE1\x2E");
}

TEST(QrTool, SvgHasTheSizeAndOnePathOfDarkModules) {
    const ToolRun r = RunTool({"--format", "svg", "--scale", "5", "1234"});
    ASSERT_EQ(r.Status, 0);
    // The scale changes only the width and height, 29 * 5 = 145; the view box and the path stay in
    // modules.
    EXPECT_NE(r.Out.find("width=\"145\" height=\"145\" viewBox=\"0 0 29 29\""), std::string::npos);
    // The top-left finder's first row: seven dark modules from (4, 4).
    EXPECT_NE(r.Out.find("d=\"M4,4h7v1h-7z"), std::string::npos);
}

TEST(QrTool, TextPictureUsesHalfBlocksTwoRowsALine) {
    const ToolRun r = RunTool({"A"});
    ASSERT_EQ(r.Status, 0);
    std::istringstream s(r.Out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    // Two rows a line make 14 full lines, and the 29th row takes a 15th by itself.
    ASSERT_EQ(lines.size(), 15u);  // 29 rows
    // Rows 4 and 5 of the finder: a full top edge over the ring's sides.
    EXPECT_EQ(lines[2].substr(0, 4), "    ");  // the quiet zone
    // A half block takes three bytes in UTF-8, hence 7 * 3; the quiet zone before it is plain
    // spaces of one byte each.
    EXPECT_EQ(lines[2].substr(4, 7 * 3), "█▀▀▀▀▀█");
    EXPECT_EQ(lines[0], std::string(29, ' '));
}

TEST(QrTool, WritesTheFileOfDashO) {
    const auto path = std::filesystem::temp_directory_path() / "kvirt-qr-test.pbm";
    // A file left by an earlier run must not pass for this run's output.
    std::filesystem::remove(path);
    const ToolRun r = RunTool({"--format", "pbm", "-o", path.string(), "FILE"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(r.Out.empty());
    std::ifstream f(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(DecodePixels(ParsePbm(content)).value_or("<none>"), "FILE");
    std::filesystem::remove(path);
}

TEST(QrTool, UnwritableOutputFails) {
    const ToolRun r = RunTool({"-o", "/nonexistent-dir/x.txt", "A"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("cannot write /nonexistent-dir/x.txt"), std::string::npos);
}

TEST(QrTool, TooLongTextFailsWithTheEncodersMessage) {
    // One byte more than the largest code holds at level L. The 2953 bytes below still fit, which
    // leaves no room for a byte-order mark on plain ASCII.
    const ToolRun r = RunTool({"--format", "pbm", "-"}, std::string(2954, 'a'));
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "Trying to store too many bytes\n");
    EXPECT_TRUE(r.Out.empty());
    EXPECT_EQ(RunTool({"--format", "pbm", "-"}, std::string(2953, 'a')).Status, 0);
}

TEST(QrTool, InvalidUtf8IsRefused) {
    // In turn: a lead byte without its continuation, an overlong form, an encoded surrogate, and a
    // byte that UTF-8 never uses.
    for (const std::string bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "a\xFF"}) {
        const ToolRun r = RunTool({"-"}, bad);
        EXPECT_EQ(r.Status, 1);
        EXPECT_NE(r.Err.find("not valid UTF-8"), std::string::npos);
        EXPECT_TRUE(r.Out.empty());
    }
}

TEST(QrTool, BadCommandLinesPrintTheUsageAndExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--level", "X", "a"},
        {"--level"},
        {"--encoding", "8", "a"},
        {"--encoding", "-1", "a"},
        {"--scale", "0", "a"},
        {"--scale", "2x", "a"},
        {"--quiet-zone", "65"},
        {"--format", "jpg"},
        {"--bogus"},
        {"one", "two"},
    };
    for (const auto& args : cases) {
        const ToolRun r = RunTool(args);
        // The first argument names the failing case, so a case added here must not be empty.
        EXPECT_EQ(r.Status, 2) << args[0];
        EXPECT_NE(r.Err.find("usage: kvirt-qr"), std::string::npos) << args[0];
        EXPECT_TRUE(r.Out.empty());
    }
}

TEST(QrTool, DoubleDashLetsATextStartWithADash) {
    const ToolRun r = RunTool({"--format", "pbm", "--", "-5"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(DecodePixels(ParsePbm(r.Out)).value_or("<none>"), "-5");
}
