#pragma once

// Reads the table `Clients` of the Jet 4 database at `path` and writes the whole answer of the
// Jet reader (store/upkeep/JetReaderProtocol.h) to the descriptor `pipe`: the rows, or the refusal
// of the file. Exits the process with status 4 when the answer cannot be written.
void WriteJetAnswer(const char* path, int pipe);
