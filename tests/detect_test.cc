// The legacy-encoding detector on texts written here (not taken from the
// translation catalogs the corpus is made of, nor from the help the models are
// counted from), each written into its encoding by glibc's iconv. Real: the
// generated models and the encoding library's readers; nothing is faked.
#include "diagnose/detect.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "encoding/decode.h"
#include "tests/support/iconv.h"

namespace kaidoku::diagnose {
namespace {

using encoding::Encoding;

std::string Encode(std::string_view utf8, const char* charset) {
  const auto cd = testing::OpenIconv(charset, "UTF-8");
  if (!cd) throw std::runtime_error(std::string("no iconv for ") + charset);
  std::string out(utf8.size() * 4 + 16, '\0');
  const auto n = testing::IconvInto(cd, utf8, out.data(), out.size());
  if (!n)
    throw std::runtime_error(std::string("iconv cannot write ") + charset);
  out.resize(*n);
  return out;
}

LegacyGuess GuessOf(std::string_view bytes) {
  LegacyDetector detector;
  detector.Feed(bytes);
  return detector.Guess();
}

// `text` written in `charset` is guessed to read as `expected` reads it.
void ExpectReadAs(const char* charset, Encoding expected,
                  std::string_view text) {
  const std::string bytes = Encode(text, charset);
  const LegacyGuess guess = GuessOf(bytes);
  EXPECT_EQ(encoding::Decode(guess.encoding, bytes),
            encoding::Decode(expected, bytes))
      << text << " read as " << encoding::Name(guess.encoding) << " ("
      << guess.language << ")";
}

struct Case {
  std::string_view name;
  const char* charset;  // for iconv
  Encoding encoding;
  std::string_view text;
};

// Short: one line with a few accented letters; long: a paragraph.
constexpr Case kCases[] = {
    {"FrenchShort", "CP1252", Encoding::kWindows1252,
     "Référence du modèle : la requête a échoué"},
    {"FrenchLong", "ISO-8859-1", Encoding::kWindows1252,
     "Le serveur n'a pas répondu à temps. Vérifiez votre connexion réseau, "
     "puis réessayez. Si le problème persiste, contactez l'administrateur du "
     "système : il pourra consulter le journal des événements et déterminer "
     "pourquoi la requête a été rejetée. Les paramètres enregistrés ne seront "
     "pas modifiés."},
    {"FrenchWithOeInLatin9", "ISO-8859-15", Encoding::kIso8859_15,
     "Le cœur du système est une œuvre commune ; chaque sœur et chaque frère "
     "y a mis du cœur, et le vœu de tous est que l'œuvre dure."},
    {"GermanShort", "CP1252", Encoding::kWindows1252,
     "Die Datei konnte nicht geöffnet werden: Zugriff verweigert"},
    {"GermanLong", "CP1252", Encoding::kWindows1252,
     "Für die Änderung der Größe müssen Sie zunächst alle geöffneten Fenster "
     "schließen. Anschließend wählen Sie im Menü „Ansicht“ den Eintrag "
     "„Größe ändern“ und bestätigen die Auswahl mit der Eingabetaste. Übrigens "
     "wird die Einstellung beim nächsten Start übernommen."},
    {"SpanishShort", "CP1252", Encoding::kWindows1252,
     "¿Desea guardar los cambios antes de salir?"},
    {"SpanishLong", "ISO-8859-1", Encoding::kWindows1252,
     "La configuración de la conexión no es válida. Compruebe que la dirección "
     "del servidor y el número de puerto son correctos y vuelva a intentarlo. "
     "Si el error continúa, pida ayuda al administrador: quizá la contraseña "
     "haya caducado o la cuenta esté bloqueada por demasiados intentos."},
    {"ItalianLong", "CP1252", Encoding::kWindows1252,
     "Non è stato possibile aprire il file perché è già in uso da un'altra "
     "applicazione. Chiudere l'applicazione e riprovare più tardi; la "
     "modifica sarà salvata quando la finestra verrà chiusa. Così la città "
     "potrà vedere l'attività."},
    {"PortugueseLong", "CP1252", Encoding::kWindows1252,
     "Não foi possível concluir a operação porque a conexão foi interrompida. "
     "Verifique as configurações de rede e tente novamente; as informações "
     "já salvas não serão perdidas. A versão atual também está disponível "
     "em português."},
    {"CzechShort", "CP1250", Encoding::kWindows1250,
     "Soubor nelze uložit, protože disk je plný"},
    {"CzechLong", "ISO-8859-2", Encoding::kIso8859_2,
     "Připojení k serveru selhalo. Zkontrolujte nastavení sítě a zkuste to "
     "znovu. Pokud problém přetrvává, obraťte se na správce systému, který "
     "může zjistit, proč byl požadavek odmítnut. Uložená nastavení se "
     "nezmění a všechny čtyři soubory zůstanou beze změny."},
    {"PolishLong", "CP1250", Encoding::kWindows1250,
     "Nie można było zapisać pliku, ponieważ dysk jest pełny. Usuń zbędne "
     "pliki i spróbuj ponownie; zmiany wprowadzone w dokumencie zostaną "
     "zachowane. Jeśli błąd się powtórzy, skontaktuj się z administratorem "
     "sieci lub sprawdź dziennik zdarzeń."},
    {"PolishLatin2", "ISO-8859-2", Encoding::kIso8859_2,
     "Wszystkie zmiany zostaną utracone, jeśli zamkniesz okno teraz. Czy na "
     "pewno chcesz zakończyć pracę bez zapisywania? Źródło danych będzie "
     "niedostępne aż do ponownego uruchomienia."},
    {"HungarianLong", "ISO-8859-2", Encoding::kIso8859_2,
     "A fájl nem nyitható meg, mert egy másik alkalmazás használja. Zárja be "
     "az alkalmazást, és próbálja újra; a módosítások mentése az ablak "
     "bezárásakor történik. Győződjön meg róla, hogy a lemezen elegendő hely "
     "van."},
    {"RussianShort", "CP1251", Encoding::kWindows1251,
     "Не удалось открыть файл: доступ запрещён"},
    {"RussianKoi8", "KOI8-R", Encoding::kKoi8R,
     "Соединение с сервером было прервано. Проверьте настройки сети и "
     "попробуйте ещё раз; сохранённые данные не будут потеряны. Если ошибка "
     "повторится, обратитесь к системному администратору."},
    {"RussianDos", "CP866", Encoding::kIbm866,
     "Соединение с сервером было прервано. Проверьте настройки сети и "
     "попробуйте ещё раз; сохранённые данные не будут потеряны."},
    {"RussianIso", "ISO-8859-5", Encoding::kIso8859_5,
     "Соединение с сервером было прервано. Проверьте настройки сети и "
     "попробуйте ещё раз; сохранённые данные не будут потеряны."},
    {"UkrainianKoi8U", "KOI8-U", Encoding::kKoi8U,
     "Не вдалося відкрити файл, оскільки його використовує інша програма. "
     "Закрийте її та спробуйте ще раз; усі зміни буде збережено. Її ґанок "
     "і їхні речі."},
    {"GreekLong", "CP1253", Encoding::kWindows1253,
     "Η σύνδεση με τον διακομιστή διακόπηκε. Ελέγξτε τις ρυθμίσεις του "
     "δικτύου και δοκιμάστε ξανά· τα αποθηκευμένα δεδομένα δεν θα χαθούν. "
     "Άλλες αλλαγές δεν θα γίνουν."},
    {"GreekIso", "ISO-8859-7", Encoding::kIso8859_7,
     "Άνοιγμα αρχείου: Άκυρη διαδρομή. Άλλαξε τη διαδρομή και δοκίμασε ξανά· "
     "Ό,τι είχε αποθηκευτεί παραμένει."},
    {"TurkishLong", "CP1254", Encoding::kWindows1254,
     "Dosya açılamadı çünkü başka bir uygulama tarafından kullanılıyor. "
     "Uygulamayı kapatıp yeniden deneyin; değişiklikler pencere kapatıldığında "
     "kaydedilecektir. Lütfen ağ ayarlarınızı da kontrol edin."},
    {"HebrewLong", "CP1255", Encoding::kWindows1255,
     "לא ניתן לפתוח את הקובץ כי תוכנה אחרת משתמשת בו. סגרו את התוכנה ונסו "
     "שוב; השינויים יישמרו כאשר החלון ייסגר."},
    {"ArabicLong", "CP1256", Encoding::kWindows1256,
     "تعذر فتح الملف لأن برنامجا آخر يستخدمه. أغلق البرنامج وحاول مرة أخرى؛ "
     "سيتم حفظ التغييرات عند إغلاق النافذة."},
    {"LithuanianLong", "CP1257", Encoding::kWindows1257,
     "Nepavyko atverti failo, nes jį naudoja kita programa. Uždarykite "
     "programą ir bandykite dar kartą; pakeitimai bus išsaugoti uždarius "
     "langą. Šiandien žmonės čia gyvena ramiai."},
    {"VietnameseLong", "CP1258", Encoding::kWindows1258,
     "Không thể mở tập tin vì một chương trình khác đang sử dụng nó. Hãy "
     "đóng chương trình đó và thử lại; các thay đổi sẽ được lưu khi cửa sổ "
     "được đóng."},
    {"ThaiLong", "CP874", Encoding::kWindows874,
     "ไม่สามารถเปิดแฟ้มได้ เนื่องจากมีโปรแกรมอื่นใช้งานอยู่ "
     "กรุณาปิดโปรแกรมนั้นแล้วลองใหม่อีกครั้ง"},
    {"JapaneseShiftJis", "CP932", Encoding::kShiftJis,
     "ファイルを開けませんでした。別のアプリケーションが使用中です。"},
    {"JapaneseEucJp", "EUC-JP", Encoding::kEucJp,
     "接続がタイムアウトしました。ネットワークの設定を確認してください。"},
    {"JapaneseKanaOnly", "EUC-JP", Encoding::kEucJp, "ありがとうございました"},
    {"ChineseGbk", "GBK", Encoding::kGbk,
     "无法打开文件，因为另一个程序正在使用它。请关闭该程序后重试；"
     "关闭窗口时将保存所有更改。"},
    {"ChineseGb2312Short", "GB2312", Encoding::kGbk, "序言"},
    {"ChineseGb2312Nav", "GB2312", Encoding::kGbk, "上一页 下一页 目录"},
    {"ChineseBig5", "BIG5", Encoding::kBig5,
     "無法開啟檔案，因為另一個程式正在使用它。請關閉該程式後重試；"
     "關閉視窗時將儲存所有變更。"},
    {"ChineseBig5Short", "BIG5", Encoding::kBig5, "說明文件"},
    {"KoreanLong", "EUC-KR", Encoding::kEucKr,
     "다른 프로그램이 파일을 사용하고 있어서 파일을 열 수 없습니다. 프로그램을 "
     "닫고 다시 시도하십시오."},
    {"KoreanShort", "EUC-KR", Encoding::kEucKr, "설정 저장"},
};

class DetectCase : public ::testing::TestWithParam<Case> {};

TEST_P(DetectCase, DecodesExactlyAsWritten) {
  const Case& c = GetParam();
  const std::string bytes = Encode(c.text, c.charset);
  const LegacyGuess guess = GuessOf(bytes);
  EXPECT_EQ(encoding::Decode(guess.encoding, bytes),
            encoding::Decode(c.encoding, bytes))
      << "guessed " << encoding::Name(guess.encoding) << " (" << guess.language
      << "), margin " << guess.margin;
}

INSTANTIATE_TEST_SUITE_P(Texts, DetectCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

TEST(Detect, NothingFedIsTheBrowsersDefault) {
  LegacyDetector detector;
  EXPECT_EQ(detector.Guess().encoding, Encoding::kWindows1252);
  detector.Feed("plain ASCII <p>only</p>");
  EXPECT_EQ(detector.Guess().encoding, Encoding::kWindows1252);
  EXPECT_EQ(detector.Guess().margin, 0);
}

// Chinese that reads as valid EUC-JP (GB2312 text) or Shift_JIS must never be
// taken for Japanese, nor Korean for EUC-JP, from a title up to a page.
TEST(Detect, ChineseAndKoreanAreNeverJapanese) {
  const std::pair<const char*, std::string_view> texts[] = {
      {"GB2312", "泰基尔达"},
      {"GB2312", "莫桑比克梅蒂卡尔"},
      {"GB2312", "克里斯河州"},
      {"GB2312", "极浅绿"},
      {"GB2312", "基纳拉"},
      {"GBK", "第一章 总则 第二章 会员"},
      {"GB2312",
       "本软件按原样提供，不作任何明示或暗示的担保。使用者自行承担风险。"},
      {"BIG5", "第一章 總則"},
      {"EUC-KR", "한국어"},
      {"EUC-KR", "사용자 설정 파일을 찾을 수 없습니다"},
      {"EUC-KR",
       "이 프로그램은 자유 소프트웨어입니다. 누구든지 재배포할 수 있습니다."},
  };
  for (const auto& [charset, text] : texts) {
    const LegacyGuess guess = GuessOf(Encode(text, charset));
    EXPECT_FALSE(encoding::IsJapanese(guess.encoding))
        << text << " in " << charset << " read as "
        << encoding::Name(guess.encoding);
  }
}

// kJapaneseMarginBits: a Chinese name whose EUC-JP reading scores some bits
// better than its GBK reading is still read as GBK; short Japanese lines with
// kana are still read as Japanese.
TEST(Detect, JapaneseMarginHoldsBothWays) {
  {
    LegacyDetector detector;
    detector.Feed(Encode("莫桑比克梅蒂卡尔", "GB2312"));
    const auto ranking = detector.Ranking();
    ASSERT_GE(ranking.size(), 2u);
    EXPECT_EQ(ranking[0].encoding, Encoding::kEucJp)
        << "no longer a case the margin decides";
    EXPECT_EQ(detector.Guess().encoding, Encoding::kGbk);
  }
  for (std::string_view text :
       {"ありがとう", "設定を保存しました", "ファイル"}) {
    LegacyDetector detector;
    detector.Feed(Encode(text, "EUC-JP"));
    EXPECT_EQ(detector.Guess().encoding, Encoding::kEucJp) << text;
    detector = LegacyDetector();
    detector.Feed(Encode(text, "CP932"));
    EXPECT_EQ(detector.Guess().encoding, Encoding::kShiftJis) << text;
  }
}

// kSettledBits: a Shift_JIS page that opens with a line of French (which
// windows-1252 explains better by some tens of bits) is still Shift_JIS once
// its Japanese text comes; a reading that far behind is not dropped.
TEST(Detect, ReadingBehindEarlyIsNotDropped) {
  LegacyDetector detector;
  // windows-1252 bytes, every accented letter before a letter: valid Shift_JIS
  const std::string opening = Encode("Référence", "CP1252");
  detector.Feed(opening);
  const auto early = detector.Ranking();
  ASSERT_FALSE(early.empty());
  int behind = 0;
  for (const auto& s : early) {
    if (s.encoding == Encoding::kShiftJis) behind = s.bits - early[0].bits;
  }
  EXPECT_GT(behind, 40) << "no longer a case the bound decides";
  EXPECT_LT(behind, LegacyDetector::kSettledBits);
  for (int i = 0; i < 20; ++i) {
    detector.Feed(
        Encode("今日は良い天気ですね。明日の会議の資料を送ります。", "CP932"));
  }
  EXPECT_EQ(detector.Guess().encoding, Encoding::kShiftJis);
  EXPECT_EQ(detector.Guess().margin, LegacyDetector::kSettledBits);
}

// Priors: one accented letter that a Croatian or Lithuanian reading explains
// as well is read as windows-1252, the common encoding.
TEST(Detect, OneLetterGoesToTheCommonEncoding) {
  for (std::string_view text :
       {"Direction de la flèche", "paramètre de mode invalide",
        "Il pacchetto è bloccato", "Größe"}) {
    const LegacyGuess guess = GuessOf(Encode(text, "CP1252"));
    EXPECT_EQ(guess.encoding, Encoding::kWindows1252)
        << text << " read as " << encoding::Name(guess.encoding);
  }
}

// A page whose bytes a rarer encoding reads as the same letters but for a
// few goes to the more common one: a list of Portuguese names with one ã
// among 67 accented letters is not Vietnamese, whose Windows-1258 has ă
// there. A Romanian text, whose ă is most of its letters beyond ASCII,
// stays in its own encoding, and so does a French text in Latin-9, whose
// one œ Windows-1252 reads as ½.
TEST(Detect, FewBytesReadOtherwiseGoToTheCommonEncoding) {
  const std::string portuguese =
      "Idiomas arauás Idiomas atlântico-congo Idiomas bálticos Basco "
      "(família) Idiomas indígenas da América Central Idiomas châmicos "
      "Chinês (família) Idiomas cuchíticos Idiomas malaio-polinésia "
      "central Idiomas dravídicos Idiomas egípcios Idiomas "
      "esquimó-aleútes Idiomas fino-úgricos Idiomas germânicos 453 "
      "Idiomas índicos Idiomas itálicos 89 Idiomas sudânicos centrais "
      "Crioulos e pidgins, baseados no inglês Crioulos e pidgins, "
      "baseados no francês Crioulos e pidgins, baseados no português "
      "Idiomas germânicos orientais Idiomas coissãos Idiomas "
      "malaio-polinésia oriental Idiomas sudânicos orientais Idiomas "
      "indígenas da América do Norte Idiomas germânicos setentrionais "
      "Idiomas malaio-polinésia Idiomas mandês Idiomas náuatle Idiomas "
      "núbios Idiomas omóticos Idiomas indígenas da América do Sul "
      "Idiomas prácritos Quechua (família) Idiomas românicos Idiomas "
      "semíticos Idiomas sorábios 207 Idiomas urálicos Idiomas iúpiques "
      "87 Idiomas germânicos ocidentais Idiomas malaio-polinésia "
      "ocidental Idiomas indígenas da América Central Idiomas "
      "malaio-polinésia central Idiomas sudânicos centrais Idiomas "
      "afro-asiáticas Crioulos e pidgins, baseados no inglês Crioulos e "
      "pidgins, baseados no francês Crioulos e pidgins, baseados no "
      "português Idiomas germânicos orientais Línguas alacalufan Idiomas "
      "álgicos Línguas algonquinas Idiomas arauás Armênio (família) "
      "Idiomas malaio-polinésia oriental Idiomas sudânicos orientais "
      "Idiomas indígenas da América do Norte Idiomas atlântico-congo "
      "Idiomas austro-asiáticos Idiomas";
  EXPECT_EQ(GuessOf(Encode(portuguese, "ISO-8859-1")).encoding,
            Encoding::kWindows1252);
  ExpectReadAs("CP1250", Encoding::kWindows1250,
               "Bună ziua. În România, această carte este frumoasă pentru "
               "toată lumea.");
  // Latin-9's one œ among French letters is ½ in Windows-1252: no letter.
  std::string french;
  for (int i = 0; i < 12; ++i) {
    french += "L'été à côté, élève préféré, deuxième fenêtre ouverte. ";
  }
  ExpectReadAs("ISO-8859-15", Encoding::kIso8859_15, french + "Une œuvre.");
}

// Negative matching: a byte its encoding leaves undefined, or reads as a C1
// control, rules the reading out whatever the models say.
TEST(Detect, UndefinedBytesRuleReadingsOut) {
  // 0xAA is undefined in windows-1253; ISO-8859-7 reads it as ͺ.
  LegacyDetector greek;
  greek.Feed(Encode("Η σύνδεση με τον διακομιστή διακόπηκε", "ISO-8859-7") +
             "\xAA");
  for (const auto& s : greek.Ranking())
    EXPECT_NE(s.encoding, Encoding::kWindows1253);
  // 0x81 is a C1 control in windows-1252: Shift_JIS punctuation rules it out.
  LegacyDetector japanese;
  japanese.Feed(Encode("はい、", "CP932"));
  for (const auto& s : japanese.Ranking())
    EXPECT_NE(s.encoding, Encoding::kWindows1252);
}

// Stretches are read on their own: a pair cut by the end of one is skipped,
// not held against Shift_JIS.
TEST(Detect, PairCutAtAStretchEndIsNoError) {
  const std::string bytes =
      Encode("ファイルを開けませんでした。別のアプリケーションが使用中です。",
             "CP932");
  LegacyDetector detector;
  detector.Feed(std::string_view(bytes).substr(0, 7));  // ends on a lead byte
  detector.Feed(std::string_view(bytes).substr(8));
  EXPECT_EQ(detector.Guess().encoding, Encoding::kShiftJis);
}

// kWeighedHighBytes: a Latin-9 page whose first œ comes after some thousand
// accented letters is still told from windows-1252 (which reads œ as ½).
// Each line's words differ, as a word repeated weighs once.
TEST(Detect, LateEvidenceStillCounts) {
  LegacyDetector detector;
  for (int i = 0; i < 150; ++i) {  // 1,350 accented letters
    const std::string n = {static_cast<char>('a' + i / 26),
                           static_cast<char>('a' + i % 26)};
    detector.Feed(Encode("Le système" + n + " a été" + n + " arrêté" + n +
                             " à" + n + " la demande de l'opérateur" + n +
                             " ; vérifiez" + n + ".\n",
                         "ISO-8859-15"));
  }
  detector.Feed(
      Encode("Le cœur de l'œuvre, le vœu de la sœur.\n", "ISO-8859-15"));
  EXPECT_EQ(detector.Guess().encoding, Encoding::kIso8859_15);
}

TEST(Detect, MarginSaysHowClearTheChoiceIs) {
  const LegacyGuess weak = GuessOf(Encode("Direction de la flèche", "CP1252"));
  const LegacyGuess strong = GuessOf(
      Encode("Соединение с сервером было прервано. Проверьте настройки сети и "
             "попробуйте ещё раз.",
             "CP1251"));
  EXPECT_LT(weak.margin, 20);
  EXPECT_EQ(strong.margin, LegacyDetector::kSettledBits);
  // Readings that come out the same do not count as runners-up: KOI8-U reads
  // Russian as KOI8-R does.
  const LegacyGuess koi8 = GuessOf(
      Encode("Проверьте настройки сети и попробуйте ещё раз", "KOI8-R"));
  EXPECT_EQ(koi8.encoding, Encoding::kKoi8R);
  EXPECT_GT(koi8.margin, 20);
}

// A word the page repeats (a title that is also its heading, its label and
// its menu entry) is one piece of evidence: thirty times "È" between Latin
// words, which Persian explains a little better than Italian explains a
// capital letter, do not make a page of Italian Persian.
TEST(Detect, RepeatedWordWeighsOnce) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "<li>È vuoto</li>\n";
  text += "<p>Il file è pronto, però la città è lontana.</p>\n";
  const LegacyGuess guess = GuessOf(Encode(text, "ISO-8859-1"));
  EXPECT_EQ(guess.encoding, Encoding::kWindows1252)
      << "read as " << encoding::Name(guess.encoding) << " (" << guess.language
      << ")";
}

// A Latin word after a word of another script, with a blank between, is
// seldom in that script's text: Italian's "è" between Latin words, with «»
// about a file name, is not Russian's "и"; nor "più" "piщ". Russian and
// Greek with Latin names in them stay as they are.
TEST(Detect, LatinWordAfterAnotherScriptWeighs) {
  const struct {
    const char* charset;
    Encoding encoding;
    std::string_view text;
  } texts[] = {
      {"ISO-8859-1", Encoding::kWindows1252,
       "Il nome host è un indirizzo IP «data.txt»"},
      {"ISO-8859-1", Encoding::kWindows1252,
       "L'operazione è stata annullata: URI «data.txt» non valido"},
      {"ISO-8859-1", Encoding::kWindows1252,
       "CD-ROM con Ubuntu 6.10 «Edgy Eft»: software non più supportato, "
       "l'elenco non è disponibile, «Feisty Fawn» «Gutsy Gibbon»"},
      {"CP1251", Encoding::kWindows1251, "Открыть файл data.txt и README"},
      {"CP1253", Encoding::kWindows1253, "Το αρχείο data.txt δεν βρέθηκε"},
  };
  for (const auto& t : texts) ExpectReadAs(t.charset, t.encoding, t.text);
}

// A word in capitals weighs as the word does: headings of manual pages and
// labels in capitals are read in their own encodings, not as Chinese,
// Turkish or DOS Cyrillic.
TEST(Detect, CapitalsWeighAsSmallLetters) {
  const struct {
    const char* charset;
    Encoding encoding;
    std::string_view text;
  } texts[] = {
      {"ISO-8859-1", Encoding::kWindows1252,
       "remove-shell - Elimina consolas de la lista de consolas de sesión "
       "admitidas\nDESCRIPCIÓN\nVÉASE TAMBIÉN\n"},
      {"ISO-8859-1", Encoding::kWindows1252, "Propietario TAMAÑO"},
      {"ISO-8859-1", Encoding::kWindows1252, "ÉTAT DU SYSTÈME: ARRÊTÉ"},
      {"ISO-8859-1", Encoding::kWindows1252, "ÜBERSICHT DER GRÖSSE"},
      {"CP1250", Encoding::kWindows1250,
       "dpkg.cfg - plik konfiguracyjny\nZOBACZ TAKŻE\ndpkg(1)\n"},
  };
  for (const auto& t : texts) ExpectReadAs(t.charset, t.encoding, t.text);
}

// A capital that opens a word weighs as itself: the models' text shows how
// often a word opens with Ž or Š, which Czech writes far more often than
// French does with ž or š inside one. French with Slovenian or Arabic names
// in it stays windows-1252.
TEST(Detect, CapitalsOpeningWordsWeighAsThemselves) {
  for (std::string_view text :
       {"Les villes de Slovénie comme Žalec, Žiri ou Šentjur sont loin des "
        "Îles ; la Région a été créée.",
        "Oumm al Qaïwaïn est un émirat. Les Îles Vierges sont à l'est."}) {
    ExpectReadAs("CP1252", Encoding::kWindows1252, text);
  }
}

// kKanaFreeBitsPerKanji: lists of Chinese names in GB2312, which read as
// common kanji in EUC-JP, are Chinese; lists of Japanese names and titles
// without kana, as clearly better in Japanese as Japanese reads, stay
// Japanese in both its encodings.
TEST(Detect, JapaneseWithoutKanaNeedsAClearLead) {
  for (std::string_view text :
       {"华盛顿 纽约 洛杉矶 芝加哥 休斯顿 费城 凤凰城 圣安东尼奥 圣迭戈 达拉斯",
        "伦敦 伯明翰 利兹 格拉斯哥 谢菲尔德 布拉德福德 爱丁堡 利物浦 "
        "曼彻斯特"}) {
    const LegacyGuess guess = GuessOf(Encode(text, "GB2312"));
    EXPECT_EQ(guess.encoding, Encoding::kGbk)
        << text << " read as " << encoding::Name(guess.encoding);
  }
  for (std::string_view text :
       {"東京都 大阪府 京都府 北海道 神奈川県 愛知県 福岡県 兵庫県",
        "株式会社 代表取締役社長 営業部長 総務課長",
        "北海道札幌市中央区北一条西二丁目"}) {
    EXPECT_EQ(GuessOf(Encode(text, "EUC-JP")).encoding, Encoding::kEucJp)
        << text;
    EXPECT_EQ(GuessOf(Encode(text, "CP932")).encoding, Encoding::kShiftJis)
        << text;
  }
}

}  // namespace
}  // namespace kaidoku::diagnose
