// The seven field objects of the data module: their layout, the conversion of typed text into
// values (integers in 32 bits, texts within their size) and the display text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <optional>

#include "support/StoreTestSupport.h"

using namespace storetest;
using ::testing::HasSubstr;

namespace {

// Checks how the fields of the data module turn text into values and back, against one loaded bag.
// SetUp loads that row, so a test starts with it browsed; SetAsString changes the current record,
// Post writes it out, and Stored() then gives the rows to compare by column position. Integer
// rules are tried on Package() and Symbol(), size limits on the text fields of the form. A refused
// text shows as EConvertError, and the tests then check that value and table state are unchanged.
class FieldTest : public StoreTest {
protected:
    void SetUp() override {
        Load({Bag("101", 5001, "ООО «Альфа»", "40702810000000000101", "7701000101", 2,
                  "Иванов Иван Иванович")});
    }
    // The numbers in the member names do not follow column order: ADOTable1IntegerField2 is column
    // 1 of a row and ADOTable1IntegerField is column 5.
    TField& Package() { return *Form().ADOTable1IntegerField2; }
    TField& Symbol() { return *Form().ADOTable1IntegerField; }
};

TEST_F(FieldTest, TheDataModuleDeclaresTheSevenFieldsOfTheRegister) {
    struct Expected {
        TField* object;
        const char* name;
        TFieldKind kind;
        int size;
        int width;
        Qt::Alignment alignment;
    };
    const Qt::Alignment left = Qt::AlignLeft;
    const Qt::Alignment right = Qt::AlignRight;
    TForm2& f = Form();
    // The rows stand in column order, since the loop below uses the position both for the table's
    // list and for Index().
    const Expected fields[] = {
        {f.ADOTable1WideStringField, "Номер сумки", TFieldKind::WideString, 50, 13, left},
        {f.ADOTable1IntegerField2, "Номер пакета", TFieldKind::Integer, 0, 10, left},
        {f.ADOTable1WideStringField2, "Получатель", TFieldKind::WideString, 255, 28, left},
        {f.ADOTable1WideStringField3, "Счет", TFieldKind::WideString, 255, 29, left},
        {f.ADOTable1WideStringField4, "Инн", TFieldKind::WideString, 255, 21, left},
        {f.ADOTable1IntegerField, "Символ", TFieldKind::Integer, 0, 9, right},
        {f.ADOTable1WideStringField5, "ФИО", TFieldKind::WideString, 100, 23, left},
    };
    // This has to stop the test on a mismatch, because the loop indexes Fields() up to the
    // expected count.
    ASSERT_EQ(Table().Fields().size(), std::size(fields));
    for (size_t i = 0; i < std::size(fields); ++i) {
        const Expected& e = fields[i];
        SCOPED_TRACE(e.name);
        // Compares addresses: the form's member must point to the very object the table holds, not
        // to an equal one.
        EXPECT_EQ(Table().Fields()[i].get(), e.object);
        EXPECT_EQ(e.object->Index(), int(i));
        EXPECT_EQ(e.object->FieldName(), QString::fromUtf8(e.name));
        EXPECT_EQ(e.object->Kind(), e.kind);
        EXPECT_EQ(e.object->Size(), e.size);
        EXPECT_EQ(e.object->DisplayWidth(), e.width);
        // The mask drops any vertical flags, so only left or right is compared.
        EXPECT_EQ(e.object->Alignment() & Qt::AlignHorizontal_Mask, e.alignment);
        EXPECT_EQ(Table().FieldByName(QString::fromUtf8(e.name)), e.object);
    }
    // A name outside the seven gives a null pointer, not an exception.
    EXPECT_EQ(Table().FieldByName(QStringLiteral("Код")), nullptr);
    EXPECT_EQ(Table().TableName(), QStringLiteral("Clients"));
    EXPECT_EQ(Form().DataSource1->DataSet(), Form().ADOTable1);
    EXPECT_TRUE(Form().DataSource1->AutoEdit());
    // The global is the program's to set (TProgram): a data module made on its own, as the
    // register tool makes one, leaves it alone.
    EXPECT_EQ(Form2, nullptr);
}

TEST_F(FieldTest, IntegerTextsConvertWithinThirtyTwoBits) {
    struct Case {
        const char* text;
        std::optional<int> value;  // nullopt: refused
    };
    // Overflow depends on the value, not on the length of the text: twenty characters of zeros and
    // 2147483647 are accepted, while the ten digits of 2147483648 are refused. The lowest value is
    // written as -2147483647 - 1 because 2147483648 does not itself fit in an int.
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"+5", 5},
        {"-0", 0},
        {"-17", -17},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"+2147483647", 2147483647},
        {"00000000002147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"abc", std::nullopt},
        {"12a", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"1-", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"   ", std::nullopt},  // the symbol list's "no symbol" item
        {"1 000", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"５", std::nullopt},  // a full-width digit
        {"٣", std::nullopt},   // an Arabic-Indic digit
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.text);
        // Drops the edit of the previous case. The 321 set next differs from the loaded 5001 and
        // from each accepted value, so a refusal that changed the field would show.
        Table().Cancel();
        Package().SetAsString(QStringLiteral("321"));
        if (c.value) {
            Package().SetAsString(text);
            EXPECT_EQ(Package().Value(), QVariant(*c.value));
            // The text read back is the number's own form, not what was typed: "007" gives "7" and
            // "-0" gives "0".
            EXPECT_EQ(Package().AsString(), QString::number(*c.value));
        } else {
            // Caught by hand because the message matters too: it must quote the text exactly as
            // typed, blanks included.
            try {
                Package().SetAsString(text);
                ADD_FAILURE() << "accepted";
            } catch (const EConvertError& error) {
                EXPECT_THAT(error.Message().toStdString(),
                            HasSubstr("«" + std::string(c.text) +
                                      "» не является допустимым целым значением"));
            }
            // The refusal leaves the record in editing with the value it had.
            EXPECT_EQ(Table().State(), TDataSetState::Edit);
            EXPECT_EQ(Package().AsString(), QStringLiteral("321"));
        }
    }
}

TEST_F(FieldTest, AnEmptyTextMakesAFieldNull) {
    // Both integer fields and one text field, so neither kind may store a zero or an empty string
    // instead of null.
    for (TField* field : {&Package(), &Symbol(), Form().ADOTable1WideStringField2}) {
        SCOPED_TRACE(field->FieldName().toStdString());
        field->SetAsString(QString());
        EXPECT_TRUE(field->IsNull());
        EXPECT_EQ(field->AsString(), QString());
    }
    Table().Post();
    const Values stored = Stored().front();
    // A null column comes back from the register as an invalid QVariant; 1, 2 and 5 are the
    // positions of the three fields cleared above.
    EXPECT_FALSE(stored[1].isValid());
    EXPECT_FALSE(stored[2].isValid());
    EXPECT_FALSE(stored[5].isValid());
}

TEST_F(FieldTest, ARefusedTextOnABrowsedRecordLeavesItBrowsed) {
    // No edit is open beforehand, unlike in the conversion test, so a refusal that left the record
    // in editing would show here as Edit.
    EXPECT_THROW(Symbol().SetAsString(QStringLiteral("   ")), EConvertError);
    EXPECT_EQ(Table().State(), TDataSetState::Browse);
    EXPECT_FALSE(Table().Modified());
    EXPECT_EQ(Symbol().AsString(), QStringLiteral("2"));
}

TEST_F(FieldTest, IntegerFieldsAcceptOnlySignsAndDigitsWhenTyped) {
    // The literal's closing zero is part of the range, hence the skip. The check sees one
    // character at a time, so the signs of "+-1" pass here and only SetAsString refuses the whole
    // text.
    for (char16_t c : u"+-0123456789") {
        if (c == 0) continue;
        EXPECT_TRUE(Package().IsValidChar(QChar(c))) << char(c);
        EXPECT_TRUE(Symbol().IsValidChar(QChar(c))) << char(c);
    }
    // The last two are digits in Unicode but not ASCII, so a general digit test would wrongly let
    // them through.
    for (char16_t c : u"aZ .,e$x\t\u0661\uff15") {
        if (c == 0) continue;
        EXPECT_FALSE(Package().IsValidChar(QChar(c))) << int(c);
    }
    // A text field takes any character; its size is kept by the edit and by SetAsString.
    EXPECT_TRUE(Form().ADOTable1WideStringField->IsValidChar(QLatin1Char('a')));
    EXPECT_TRUE(Form().ADOTable1WideStringField->IsValidChar(QChar(u'Я')));
}

TEST_F(FieldTest, ATextFieldRefusesATextLongerThanItsSize) {
    struct Case {
        TField* field;
        int size;
    };
    TForm2& f = Form();
    const Case cases[] = {
        {f.ADOTable1WideStringField, 50},   {f.ADOTable1WideStringField2, 255},
        {f.ADOTable1WideStringField3, 255}, {f.ADOTable1WideStringField4, 255},
        {f.ADOTable1WideStringField5, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field->FieldName().toStdString());
        // Each of these letters takes two bytes in UTF-8, so 255 of them make 510 bytes; the limit
        // therefore has to count characters.
        const QString fits(c.size, QChar(u'Ж'));
        c.field->SetAsString(fits);
        EXPECT_EQ(c.field->AsString(), fits);
        const QString tooLong = fits + QLatin1Char('1');
        try {
            c.field->SetAsString(tooLong);
            ADD_FAILURE() << "accepted";
        } catch (const EConvertError& error) {
            EXPECT_TRUE(error.Message().contains(tooLong));
            EXPECT_TRUE(error.Message().contains(c.field->FieldName()));
        }
        // The text that just fitted must survive whole: the longer one is neither cut to size nor
        // partly stored.
        EXPECT_EQ(c.field->AsString(), fits);
    }
    Table().Post();
    // Column 6 is the 100-character field, read from the stored row to show that the full length
    // got through Post.
    EXPECT_EQ(TField::DisplayText(Stored().front()[6]), QString(100, QChar(u'Ж')));
}

TEST_F(FieldTest, DisplayTextIsPlainDecimalAndNullIsEmpty) {
    EXPECT_EQ(TField::DisplayText(QVariant()), QString());
    // A null that still carries the string type, unlike the invalid value above; both must display
    // as empty.
    EXPECT_EQ(TField::DisplayText(QVariant(QMetaType::fromType<QString>())), QString());
    EXPECT_EQ(TField::DisplayText(QVariant(-2147483647 - 1)), QStringLiteral("-2147483648"));
    EXPECT_EQ(TField::DisplayText(QVariant(qlonglong(1234567))), QStringLiteral("1234567"));
    EXPECT_EQ(TField::DisplayText(QVariant(QStringLiteral("Сумка"))), QStringLiteral("Сумка"));
}

TEST_F(FieldTest, ANullSymbolReadsBackAsTheEmptyText) {
    // SetUp has already loaded a register, so the form is released before its file is removed and
    // another one loaded.
    FForm.reset();
    QFile::remove(Path());
    Load({Bag("201", {}, "ООО «Омега»", {}, {}, {}, {})});
    EXPECT_TRUE(Symbol().IsNull());
    EXPECT_EQ(Symbol().AsString(), QString());
    EXPECT_TRUE(Package().IsNull());
    EXPECT_EQ(CurrentTexts(Table()), (QStringList{"201", "", "ООО «Омега»", "", "", "", ""}));
}

}  // namespace
