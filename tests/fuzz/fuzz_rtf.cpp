// The about box's licence text in rich text format.
#include "gui/tools/RtfReader.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <cstdint>

// Hands each input to readRtf with a fresh QTextDocument; the one QGuiApplication is made
// beforehand, on the offscreen platform so that no display is needed.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QTextDocument document;
    readRtf(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), document);
    return 0;
}
