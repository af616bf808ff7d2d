#pragma once

#include <QByteArray>
#include <QString>

namespace headless_detail {

// Saves the run's summary as `path` through RIR::SaveFile (a new file renamed over the old
// one; a link at the name replaced, never followed; a pipe written in place only while a
// program reads it). True when the summary is there in full.
//
// When it cannot be saved (a full disk, every temporary name taken, a pipe that no program
// reads), an older summary left at the name would pass for this run's: a regular file or a
// link there is removed, through its folder's descriptor and without following the link.
// A pipe, device or folder there is no summary and stays. False then, with `why` naming the
// file and the reason, and saying what became of the older summary.
bool SaveSummary(const QString& path, const QByteArray& text, QString& why);

}  // namespace headless_detail
