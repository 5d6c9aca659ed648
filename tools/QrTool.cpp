/*
 * Runs the command-line QR encoder: it parses the arguments, takes the text from them or from
 * standard input, has the generator build the symbol and draws it in the chosen format. The
 * renderers read only the finished generator, whose rows and columns already include the quiet
 * zone, and return the whole picture as a string. Output is opened last, so bad text or a symbol
 * that is too large leaves an existing output file as it was.
 */
#include "tools/QrTool.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <charconv>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>

#include "qr/QRCodeGenerator.h"
#include "qr/QRError.h"
#include "qr/QR_URL.h"
#include "qr/QR_Win1251.h"
#include "qrgraphics/QRGraphics.h"
#include "text/Utf8.h"

namespace {

// A letter's position is the level number given to the generator: Q is 2. Parsing and the --info
// line both index this string, so its order must not change.
constexpr char kLevelLetters[] = "LMQH";

// The defaults apply to options not given; the usage text repeats them, so the two change
// together. An empty OutputFile means standard output.
struct Options {
    int Level = 0;
    int Encoding = EncodingAuto;
    int QuietZone = 4;
    int Scale = 1;
    PictureFormat Format = PictureFormat::Text;
    bool Info = false;
    std::string OutputFile;
    std::optional<std::string> Text;  // nothing: read standard input
};

// Takes the string only if all of it is a number in range: "12x" stops before the end, "+5" is not
// accepted by from_chars, and a number too large for int sets `ec`.
std::optional<int> ParseNumber(const std::string& s, int low, int high) {
    int value = 0;
    const char* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, value);
    if (ec != std::errc() || ptr != end || s.empty() || value < low || value > high)
        return std::nullopt;
    return value;
}

// Nothing when the command line is bad; `problem` then says why.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& problem) {
    Options o;
    bool textSeen = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves `i` onto the option's value so that the main loop does not read it as an argument
        // of its own; `a` still refers to the option, which the messages name. The value is taken
        // even if it begins with a dash.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) {
                problem = a + " needs a value";
                return std::nullopt;
            }
            return args[++i];
        };
        auto number = [&](int low, int high) -> std::optional<int> {
            const std::optional<std::string> v = value();
            if (!v) return std::nullopt;
            const std::optional<int> n = ParseNumber(*v, low, high);
            if (!n)
                problem = a + " takes a whole number from " + std::to_string(low) + " to " +
                          std::to_string(high) + ", not \"" + *v + "\"";
            return n;
        };
        if (a == "--level") {
            const std::optional<std::string> v = value();
            if (!v) return std::nullopt;
            const std::string_view letters(kLevelLetters);
            // The length is tested first, so "LM", which the search by first letter would take as
            // L, is refused.
            if (v->size() != 1 || letters.find((*v)[0]) == std::string_view::npos) {
                problem = "--level takes L, M, Q or H, not \"" + *v + "\"";
                return std::nullopt;
            }
            o.Level = static_cast<int>(letters.find((*v)[0]));
        } else if (a == "--encoding") {
            const std::optional<int> n = number(0, 7);
            if (!n) return std::nullopt;
            o.Encoding = *n;
        } else if (a == "--quiet-zone") {
            const std::optional<int> n = number(0, 64);
            if (!n) return std::nullopt;
            o.QuietZone = *n;
        } else if (a == "--scale") {
            const std::optional<int> n = number(1, 64);
            if (!n) return std::nullopt;
            o.Scale = *n;
        } else if (a == "--format") {
            const std::optional<std::string> v = value();
            if (!v) return std::nullopt;
            if (*v == "txt")
                o.Format = PictureFormat::Text;
            else if (*v == "pbm")
                o.Format = PictureFormat::Pbm;
            else if (*v == "svg")
                o.Format = PictureFormat::Svg;
            else if (*v == "png")
                o.Format = PictureFormat::Png;
            else {
                problem = "--format takes txt, pbm, svg or png, not \"" + *v + "\"";
                return std::nullopt;
            }
        } else if (a == "--info") {
            o.Info = true;
        } else if (a == "-o") {
            const std::optional<std::string> v = value();
            if (!v) return std::nullopt;
            o.OutputFile = *v;
        } else if (a == "--") {
            // Exactly one argument must remain. It is taken literally, so a text such as "--info"
            // can be encoded, and "-" here means a dash and not standard input.
            if (i + 2 != args.size() || textSeen) {
                problem = "-- must be followed by exactly one text";
                return std::nullopt;
            }
            o.Text = args[++i];
            textSeen = true;
        } else if (a.size() > 1 && a[0] == '-') {
            problem = "unknown option " + a;
            return std::nullopt;
        } else {
            if (textSeen) {
                problem = "only one text can be encoded at a time";
                return std::nullopt;
            }
            // Set for "-" too, although Text stays empty then, so that "-" followed by a text is
            // refused as two texts.
            textSeen = true;
            if (a != "-") o.Text = a;
        }
    }
    return o;
}

}  // namespace

std::string QrToolUsage() {
    return "usage: kvirt-qr [--level L|M|Q|H] [--encoding N] [--quiet-zone N] [--scale N]\n"
           "                [--format txt|pbm|svg|png] [--info] [-o FILE] [TEXT|-]\n"
           "Encodes TEXT (UTF-8; \"-\" or none reads standard input as it is) as a QR Code and\n"
           "writes the picture, quiet zone included, to standard output or FILE.\n"
           "  --level       error correction level (default L)\n"
           "  --encoding    0 automatic (default), 1 numeric, 2 alphanumeric, 3 Latin-1,\n"
           "                4 UTF-8 with byte-order mark, 5 UTF-8, 6 URL, 7 Windows-1251\n"
           "  --quiet-zone  light border in modules on each side (default 4)\n"
           "  --scale       pixels per module for pbm, svg and png (default 1)\n"
           "  --format      txt: block characters for a terminal (default); pbm: plain PBM (P1);\n"
           "                svg; png\n"
           "  --info        print version, mask, mode, encoding, level and symbol size (modules,\n"
           "                quiet zone excluded) on standard error\n";
}

// One line of characters shows two rows of modules, as half blocks: 29 rows give 15 lines, and the
// missing lower half of the last one is drawn light.
std::string RenderText(const TQRCodeGenerator& g, bool ansiColours) {
    const int n = g.RowCount();
    std::string s;
    for (int row = 0; row < n; row += 2) {
        // Black on white makes dark modules dark whatever the terminal's own colours. The reset
        // comes before the newline so that the background ends with the symbol.
        if (ansiColours) s += "\x1b[30;47m";
        for (int column = 0; column < n; ++column) {
            const bool top = g.IsDarkModule(row, column);
            const bool bottom = row + 1 < n && g.IsDarkModule(row + 1, column);
            s += top ? (bottom ? "\u2588" : "\u2580") : (bottom ? "\u2584" : " ");
        }
        if (ansiColours) s += "\x1b[0m";
        s += '\n';
    }
    return s;
}

// In plain PBM 1 is black. Each module becomes `scale` digits and each row `scale` copies of its
// line.
std::string RenderPbm(const TQRCodeGenerator& g, int scale) {
    const int n = g.RowCount();
    const int pixels = n * scale;
    std::string s = "P1\n" + std::to_string(pixels) + " " + std::to_string(pixels) + "\n";
    std::string line;
    for (int row = 0; row < n; ++row) {
        line.clear();
        for (int column = 0; column < n; ++column)
            line.append(static_cast<std::size_t>(scale), g.IsDarkModule(row, column) ? '1' : '0');
        for (int copy = 0; copy < scale; ++copy)
            // Plain PBM lines should stay within 70 characters.
            for (std::size_t at = 0; at < line.size(); at += 70) {
                s.append(line, at, 70);
                s += '\n';
            }
    }
    return s;
}

// The viewBox counts modules while width and height count pixels, so the scale changes only those
// two attributes and the path stays the same.
std::string RenderSvg(const TQRCodeGenerator& g, int scale) {
    const int n = g.RowCount();
    const std::string side = std::to_string(n);
    const std::string pixels = std::to_string(n * scale);
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
        pixels + "\" height=\"" + pixels + "\" viewBox=\"0 0 " + side + " " + side +
        "\" shape-rendering=\"crispEdges\">\n"
        "<rect width=\"" +
        side + "\" height=\"" + side +
        "\" fill=\"#FFFFFF\"/>\n"
        "<path fill=\"#000000\" d=\"";
    for (int row = 0; row < n; ++row)
        for (int column = 0; column < n;) {
            if (!g.IsDarkModule(row, column)) {
                ++column;
                continue;
            }
            // A run of dark modules becomes one rectangle, which keeps the path short: seven from
            // column 4 of row 4 give "M4,4h7v1h-7z".
            int run = 1;
            while (column + run < n && g.IsDarkModule(row, column + run)) ++run;
            s += 'M';
            s += std::to_string(column);
            s += ',';
            s += std::to_string(row);
            s += 'h';
            s += std::to_string(run);
            s += "v1h-";
            s += std::to_string(run);
            s += 'z';
            column += run;
        }
    s += "\"/>\n</svg>\n";
    return s;
}

std::string RenderPng(const TQRCodeGenerator& g, int scale) {
    QImage image;
    RenderQRBitmap(image, scale, g, QColor(255, 255, 255), QColor(0, 0, 0), 0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The size is passed because PNG data contains zero bytes, at which a plain C string would
    // end.
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Returns 0 on success, 2 for a bad command line, and 1 for malformed text, a symbol that is too
// large or a failed write.
int RunQrTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
              std::ostream& err, bool outIsTerminal) {
    std::string problem;
    const std::optional<Options> options = ParseOptions(args, problem);
    if (!options) {
        err << "kvirt-qr: " << problem << "\n" << QrToolUsage();
        return 2;
    }
    const Options& o = *options;

    std::string input;
    if (o.Text) {
        input = *o.Text;
    } else {
        // Nothing is trimmed: a newline at the end of the input becomes part of the encoded text.
        input.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::optional<std::u16string> text = Utf8ToUtf16(input);
    if (!text) {
        err << "kvirt-qr: the text is not valid UTF-8; nothing was encoded\n";
        return 1;
    }

    TQRCodeGenerator generator;
    // Encoding indexes 6 and 7 get their encoder classes here, before an index is chosen.
    generator.SetEncoderClass(7, EncoderClassOf<TWin1251Encoder>());
    generator.SetEncoderClass(6, EncoderClassOf<TURLEncoder>());
    generator.BeginChanges();
    generator.SetEncodingIndex(o.Encoding);
    generator.SetCorrectionLevel(static_cast<std::uint8_t>(o.Level));
    generator.SetQuietZoneWidth(o.QuietZone);
    generator.SetText(*text);
    try {
        generator.EndChanges(true);
    } catch (const EQRMatrixTooLarge& e) {
        err << e.what() << "\n";
        return 1;
    }

    std::string picture;
    switch (o.Format) {
        case PictureFormat::Text:
            // Colour codes are meant for a screen only; a file or a pipe gets the bare characters.
            picture = RenderText(generator, outIsTerminal && o.OutputFile.empty());
            break;
        case PictureFormat::Pbm:
            picture = RenderPbm(generator, o.Scale);
            break;
        case PictureFormat::Svg:
            picture = RenderSvg(generator, o.Scale);
            break;
        case PictureFormat::Png:
            picture = RenderPng(generator, o.Scale);
            break;
    }

    if (o.OutputFile.empty()) {
        out.write(picture.data(), static_cast<std::streamsize>(picture.size()));
        // Flushed before the test, since a write error may show only once the buffered bytes go
        // out.
        out.flush();
        if (!out) {
            err << "kvirt-qr: cannot write to standard output\n";
            return 1;
        }
    } else {
        std::ofstream file(o.OutputFile, std::ios::binary | std::ios::trunc);
        file.write(picture.data(), static_cast<std::streamsize>(picture.size()));
        // Closed before the test for the same reason: closing writes what is still buffered and
        // sets the fail state if that does not work.
        file.close();
        if (!file) {
            err << "kvirt-qr: cannot write " << o.OutputFile << "\n";
            return 1;
        }
    }

    if (o.Info) {
        // The quiet zone lies on both sides: 29 rows with a zone of 4 give a size of 21.
        const int side = generator.RowCount() - 2 * generator.QuietZoneWidth();
        err << "version=" << generator.VersionNumber() << " mask=" << generator.MaskPattern()
            << " mode=" << static_cast<int>(generator.Mode())
            << " encoding=" << generator.ChosenEncoding() << " level=" << kLevelLetters[o.Level]
            << " size=" << side << "\n";
    }
    return 0;
}
