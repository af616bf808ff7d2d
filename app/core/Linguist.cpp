/*
 * Picks a language from a saved setting or the system locale and swaps the application's one
 * translator for that language's file. init reads the setting and falls back to the locale.
 * changeLanguage ignores no-op requests and loads through loadTranslator. A failed load leaves the
 * current language and signal untouched.
 */
#include "app/core/Linguist.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include "app/core/AppPaths.h"
#include "app/core/Configure.h"

Linguist::Linguist() : translator(new QTranslator) {}

Linguist::~Linguist() { delete translator; }

Linguist::Language Linguist::languageOfLocale(const QString& name) {
  if (name == "zh_CN") return ChineseSimplified;
  if (name == "zh_HK" || name == "zh_MO" || name == "zh_TW") return ChineseTraditional;
  if (name == "de_DE") return German;
  if (name == "fr_FR") return French;
  if (name == "ja_JP") return Japanese;
  if (name == "es_ES") return Spanish;
  if (name == "it_IT") return Italian;
  return English;
}

QString Linguist::fileOf(Language language) {
  switch (language) {
    case ChineseSimplified: return "Orvane_zh_CN.qm";
    case ChineseTraditional: return "Orvane_zh_HK.qm";
    case English: return "Orvane_en_US.qm";
    case German: return "Orvane_de_DE.qm";
    case French: return "Orvane_fr_FR.qm";
    case Japanese: return "Orvane_ja_JP.qm";
    case Spanish: return "Orvane_es_ES.qm";
    case Italian: return "Orvane_it_IT.qm";
    default: return QString();
  }
}

void Linguist::init(const Configure* settings) {
  const QString text = settings ? settings->getValue("language", "") : QString();
  // toInt gives 0 for an empty or non-numeric text, so a missing setting falls to the locale; "4"
  // gives German.
  int value = text.toInt();
  if (value == 0) value = languageOfLocale(QLocale::system().name());
  changeLanguage(static_cast<Language>(value));
}

void Linguist::changeLanguage(Language l) {
  if (l == None || l == language) return;
  if (l >= ChineseSimplified && l <= Italian) {
    if (!loadTranslator(fileOf(l))) return;
  }
  language = l;
  emit LanguageChaned();
}

bool Linguist::loadTranslator(const QString& fileName) {
  const QString path = AppPaths::resourcesFolder() + fileName;
  // Removed before loading, so after a failed load this translator stays uninstalled and its
  // earlier texts no longer apply.
  QCoreApplication::removeTranslator(translator);
  if (!translator->load(path)) return false;
  QCoreApplication::installTranslator(translator);
  return true;
}
