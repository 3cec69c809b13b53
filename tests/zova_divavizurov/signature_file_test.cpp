// The signature file's two whole forms, as a visit writes them and as the
// heal recognises them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbfcdx/value.h"
#include "zova_divavizurov/signature_file.h"

namespace {

const dbfcdx::Timestamp kTableStamp = dbfcdx::makeTimestamp(dbfcdx::makeDate(2024, 3, 5), 9, 30, 0, 0);
const dbfcdx::Timestamp kOpened = dbfcdx::makeTimestamp(dbfcdx::makeDate(2024, 3, 5), 14, 5, 12, 250);
const dbfcdx::Timestamp kClosed = dbfcdx::makeTimestamp(dbfcdx::makeDate(2024, 3, 5), 14, 6, 17, 0);
constexpr const char* kSignature = "1234|2024/03/05|09:30:00";

struct Form {
    const char* what;
    std::string content;
    std::string expected;
};

std::vector<Form> wholeForms() {
    return {
        {"start of a changed table's visit, over an earlier visit's file",
         zova::visitStartForm("1200|2024/03/04|18:00:00", "1200|2024/03/04|18:00:00\r\n\r\nTempo Gasto: 3s",
                              kOpened, zova::visitHistory(true, "c:\\lojas (2)\\", "se_prod", kTableStamp)),
         "1200|2024/03/04|18:00:00\r\n\r\n1200|2024/03/04|18:00:00\r\n\r\nTempo Gasto: 3s\r\n"
         "2024-03-05 14:05:12 => Processara c:\\lojas (2)\\se_prod (recebida em 2024-03-05 09:30:00)"},
        {"start of an unchanged table's visit, no earlier file",
         zova::visitStartForm(kSignature, "", kOpened,
                              zova::visitHistory(false, "c:\\loja\\", "se_movnf", kTableStamp)),
         std::string(kSignature) +
             "\r\n\r\n\r\n2024-03-05 14:05:12 => Sem alteracoes em c:\\loja\\se_movnf (recebida em 2024-03-05 09:30:00)"},
        {"end of a visit that added rows",
         zova::visitEndForm(kSignature, zova::VisitSummary{kOpened, kClosed, 1234567, 12, 3, "1m4s"}),
         std::string(kSignature) +
             "\r\n\r\nData Hora Inicio: 2024-03-05 14:05:12\r\nData Hora Fim: 2024-03-05 14:06:17\r\n"
             "Processou   1.234.567 registros\r\nAdicionou          12 registros na tabela de saldos\r\n"
             "Atualizou           3 registros\r\nTempo Gasto: 1m4s"},
        {"end of a visit that was not done: no signature, nothing added",
         zova::visitEndForm("", zova::VisitSummary{kOpened, kClosed, 0, 0, 0, "0s"}),
         "\r\n\r\nData Hora Inicio: 2024-03-05 14:05:12\r\nData Hora Fim: 2024-03-05 14:06:17\r\n"
         "Processou           0 registros\r\nAtualizou           0 registros\r\nTempo Gasto: 0s"},
    };
}

TEST(SignatureForms, EachWholeFormIsPinnedAndRecognised) {
    for (const Form& f : wholeForms()) {
        SCOPED_TRACE(f.what);
        EXPECT_EQ(f.content, f.expected);
        EXPECT_TRUE(zova::signatureFileWhole(f.content));
    }
}

// A power cut can leave any beginning of the file: none of them is whole
// (among them the start's history line without its closing parenthesis and
// the end's elapsed time without its seconds). One beginning is whole by
// its shape: a start's file cut right after the earlier visit's whole file,
// which it holds under the same first line; kept, it still sends the table
// to be processed again.
TEST(SignatureForms, NoCutOfAWholeFormIsWhole) {
    for (const Form& f : wholeForms()) {
        const size_t history = f.content.rfind("\r\n");
        for (size_t cut = 0; cut < f.content.size(); ++cut) {
            const std::string torn = f.content.substr(0, cut);
            const bool earlierWhole = cut == history && f.content.find(" => ") != std::string::npos &&
                                      torn.ends_with("Tempo Gasto: 3s");
            EXPECT_EQ(zova::signatureFileWhole(torn), earlierWhole) << f.what << ", cut at " << cut;
        }
    }
}

TEST(SignatureForms, OtherShapesAreNotWhole) {
    const char* const shapes[] = {
        "1234|2024/03/05|09:30:00",                               // the first line alone
        "1234|2024/03/05|09:30:00\r\nTempo Gasto: 1s",            // no empty second line
        "1234|2024/03/05|09:30:00\n\nTempo Gasto: 1s",            // LF line ends
        "1234|2024/03/05|09:30:00\r\n\r\nTempo Gasto: ",          // no elapsed time
        "1234|2024/03/05|09:30:00\r\n\r\nProcessou 1 registros",  // the summary cut at a line end
        "\r\n\r\n2024-03-05 14:05:12 => Processara x (recebida em 2024)",
    };
    for (const char* s : shapes) EXPECT_FALSE(zova::signatureFileWhole(s)) << s;
}

}  // namespace
