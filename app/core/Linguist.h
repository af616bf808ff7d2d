#pragma once

#include <QObject>
#include <QString>

class Configure;
class QTranslator;

// Chooses the user-interface language from the setting "language" (0: the system locale) and
// installs the matching translation file from the bundle's Resources folder.
class Linguist : public QObject {
  Q_OBJECT

 public:
  enum Language {
    ChineseSimplified = 1,
    ChineseTraditional = 2,
    English = 3,
    German = 4,
    French = 5,
    Japanese = 6,
    Spanish = 7,
    Italian = 8,
    None = 9,  // nothing loaded
  };

  Linguist();
  ~Linguist() override;

  // Reads "language" of the settings (null: none, the system locale decides) and switches to it.
  void init(const Configure* settings);
  // Nothing for 9 or the current language; 1 to 8 loads its file (the value changes only when
  // the load succeeds); any other value is stored without loading anything.
  void changeLanguage(Language language);
  // Removes this instance's translator, loads the Resources file into it and installs it again
  // when the load succeeded.
  bool loadTranslator(const QString& fileName);

  Language currentLanguage() const { return language; }
  // The language of a system locale name ("zh_TW" ...); unlisted names give English.
  static Language languageOfLocale(const QString& localeName);
  // The translation file of languages 1 to 8, else empty.
  static QString fileOf(Language language);

 signals:
  void LanguageChaned();

 private:
  QTranslator* translator;
  Language language = None;
};
