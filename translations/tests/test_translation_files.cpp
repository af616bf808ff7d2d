#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <map>
#include <set>

namespace {

const char* const kLanguages[] = {"zh_CN", "zh_HK", "en_US", "de_DE", "fr_FR", "ja_JP", "es_ES", "it_IT"};

struct Message {
  QString context, source, translation, type;
};

std::vector<Message> ReadTs(const QString& path) {
  std::vector<Message> messages;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return messages;
  QXmlStreamReader xml(&file);
  QString context;
  Message current;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    if (xml.name() == QLatin1String("name")) {
      context = xml.readElementText();
    } else if (xml.name() == QLatin1String("message")) {
      current = Message{context, {}, {}, {}};
    } else if (xml.name() == QLatin1String("source")) {
      current.source = xml.readElementText();
    } else if (xml.name() == QLatin1String("translation")) {
      current.type = xml.attributes().value("type").toString();
      current.translation = xml.readElementText();
      messages.push_back(current);
    }
  }
  EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
  return messages;
}

QString TsPath(const char* language) {
  return QString(ORVANE_TRANSLATIONS_DIR "Orvane_%1.ts").arg(language);
}

// What a translation must carry over from its source unchanged: the placeholders (as a sorted
// list), the markup tags in order, and the number of line feeds.
QStringList Placeholders(const QString& text) {
  QStringList found;
  auto it = QRegularExpression("%(L?\\d+|n|[dsuf])").globalMatch(text);
  while (it.hasNext()) found << it.next().captured();
  found.sort();
  return found;
}
QStringList Tags(const QString& text) {
  QStringList found;
  auto it = QRegularExpression("<[^<>]*>").globalMatch(text);
  while (it.hasNext()) found << it.next().captured();
  return found;
}

TEST(TranslationFiles, EveryTextHasAFinishedTranslationKeepingPlaceholdersMarkupAndLineFeeds) {
  std::set<std::pair<QString, QString>> reference;
  for (const char* language : kLanguages) {
    SCOPED_TRACE(language);
    const std::vector<Message> messages = ReadTs(TsPath(language));
    ASSERT_FALSE(messages.empty());
    std::set<std::pair<QString, QString>> keys;
    for (const Message& m : messages) {
      const std::string where = (m.context + " / " + m.source).toStdString();
      keys.insert({m.context, m.source});
      EXPECT_TRUE(m.type.isEmpty()) << "translation marked '" << m.type.toStdString() << "': " << where;
      EXPECT_FALSE(m.translation.trimmed().isEmpty()) << "empty translation: " << where;
      EXPECT_EQ(Placeholders(m.translation), Placeholders(m.source)) << where;
      EXPECT_EQ(Tags(m.translation), Tags(m.source)) << where;
      EXPECT_EQ(m.translation.count('\n'), m.source.count('\n')) << where;
      // English is the source language, yet its file is complete: after a change at run time the
      // last translator installed decides every text it holds.
      if (QString(language) == "en_US") {
        EXPECT_EQ(m.translation, m.source) << where;
      }
      // Texts the application shows untranslated never reach the files.
      EXPECT_FALSE(m.source == "Open Model" || m.source.contains("(*.")) << where;
    }
    if (reference.empty()) reference = keys;
    EXPECT_EQ(keys, reference) << "the files hold different texts: refresh all eight together";
  }
}

TEST(TranslationFiles, BuiltFilesLoadAndMatchTheirSources) {
  for (const char* language : kLanguages) {
    SCOPED_TRACE(language);
    QTranslator translator;
    ASSERT_TRUE(translator.load(QString(ORVANE_BUILD_RESOURCES "Orvane_%1.qm").arg(language)));
    for (const Message& m : ReadTs(TsPath(language))) {
      EXPECT_EQ(translator.translate(m.context.toUtf8(), m.source.toUtf8()), m.translation)
          << (m.context + " / " + m.source).toStdString();
    }
  }
}

// The forms and sources hold no text that the files lack: lupdate run over them into a copy of
// one file finds nothing new. After new texts land this fails until the files are refreshed
// (target orvane_lupdate) and the new texts translated.
TEST(TranslationFiles, SourcesHoldNoTextMissingFromTheFiles) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString copy = dir.filePath("Orvane_de_DE.ts");
  ASSERT_TRUE(QFile::copy(TsPath("de_DE"), copy));
  QProcess lupdate;
  lupdate.setProcessChannelMode(QProcess::MergedChannels);
  lupdate.start(ORVANE_CMAKE_COMMAND,
                {"-DLUPDATE=" ORVANE_LUPDATE, "-DSOURCE_DIR=" ORVANE_SOURCE_DIR,
                 "-DLIST_FILE=" + dir.filePath("sources.lst"), "-DTS_FILES=" + copy, "-P",
                 ORVANE_TRANSLATIONS_DIR "lupdate.cmake"});
  ASSERT_TRUE(lupdate.waitForFinished(120000));
  ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAll().toStdString();
  QStringList missing;
  for (const Message& m : ReadTs(copy)) {
    if (m.type == "unfinished") missing << m.context + " / " + m.source;
  }
  EXPECT_TRUE(missing.isEmpty()) << "texts not yet in the translation files:\n"
                                 << missing.join('\n').toStdString();
}

}  // namespace
