#pragma once

#include <iosfwd>
#include <string>
#include <vector>

class TQRCodeGenerator;

// kvirt-qr: the command-line QR encoder. Runs with the arguments after the program name,
// reading the text from `in` when it is "-" or missing, writing the picture to `out` (or the
// file of -o) and messages to `err`. `outIsTerminal` colours the txt picture for a terminal.
// Returns the exit status: 0 done, 1 the text cannot be encoded or the output cannot be
// written, 2 a bad command line.
int RunQrTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
              std::ostream& err, bool outIsTerminal = false);

enum class PictureFormat { Text, Pbm, Svg, Png };

// The symbol with its quiet zone as terminal text: two module rows per line in half blocks,
// dark modules in the foreground colour. With `ansiColours`, each line is drawn black on white
// so that it reads the same on a dark terminal.
std::string RenderText(const TQRCodeGenerator& generator, bool ansiColours);
// Plain PBM (P1), `scale` pixels per module, 1 = black.
std::string RenderPbm(const TQRCodeGenerator& generator, int scale);
// SVG, `scale` user units per module: a white square and one black path of the dark modules.
std::string RenderSvg(const TQRCodeGenerator& generator, int scale);
// PNG, one bit per pixel, `scale` pixels per module.
std::string RenderPng(const TQRCodeGenerator& generator, int scale);

std::string QrToolUsage();
