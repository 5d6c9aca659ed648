#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

#include "store/upkeep/JetReaderProtocol.h"
#include "store/upkeep/RegisterSource.h"

// The Jet reader's answer (store/upkeep/JetReaderProtocol.h) about the Jet file `path` of
// `fileSize` bytes, checked in full: its header, every row (the register's seven columns, each
// value of its column's kind, every text strict UTF-8 of at most the protocol's size), the end and
// its count; or the reader's refusal of the file. Throws EStoreError with the operator's message
// (the file named, "Реестр не перенесён.") for a refusal and for any answer that is not exactly so:
// the answer is another process's output, and a process of a library that may have gone wrong.
struct TJetAnswer {
    jetreader::TFormat Format = jetreader::TFormat::Jet4;
    std::vector<TImportRow> Rows;
};
TJetAnswer ParseJetAnswer(const QByteArray& answer, qint64 fileSize, const QString& path);

// The refusal of the Jet file `path` as damaged, saying why (`detail`): "Файл «…» — повреждённая
// база данных Jet (Microsoft Access): …. Реестр не перенесён."
[[noreturn]] void RefuseDamagedJet(const QString& path, const QString& detail);
