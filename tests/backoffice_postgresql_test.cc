// The reference back office on PostgreSQL (db/postgresql/): its generators
// and its two procedures, called the way the processor calls them (CALL,
// inside the caller's transaction), on a server the tests start.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <soci/soci.h>

#include "support/pgserver.h"
#include "support/staging_db.h"

namespace {

using stagingdb::Rows;

class PgBackOffice : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server = pgtest::PgServer::Shared(&why);
    if (server == nullptr) GTEST_SKIP() << "no PostgreSQL server: " << why;
    target = {"postgresql", server->SociConnect(server->CreateDatabase(true))};
    session = std::make_unique<soci::session>(target.backend, target.connect);
  }

  // The generator's value as the processor reads it: the one row of CALL.
  std::string Draw(const std::string& generator) {
    std::string value;
    *session << "CALL TRV_GEN_INCREMENTA(CAST(:g AS VARCHAR), NULL)", soci::use(generator), soci::into(value);
    return value;
  }
  void Run(const std::string& sql) { *session << sql; }
  // What is committed, seen from a connection of its own.
  Rows Committed(const std::string& select) const { return stagingdb::Query(target, select); }

  // Staged rows of one job as the import leaves them: an order and its
  // items. Each INSERT in a savepoint, as a driver with statement-level
  // rollback runs them.
  void StageOrder(const std::string& job, const std::string& order, const std::string& customer,
                  const std::vector<std::pair<std::string, std::string>>& items, const char* cancelled = "0") {
    Run("SAVEPOINT s");
    Run("INSERT INTO TMVSCAB (CDPED, CDCL, CDEQP, CDMW, DTCRIA, VLPED, NUPROC, IDEXP, IDCAN, DSOBS) VALUES ('" +
        order + "', '" + customer + "', '001', 'MW-" + order + "', '2024-03-01 10:00:00', 99.9, '" + job +
        "', '0', '" + cancelled + "', 'entregar D''manha')");
    Run("RELEASE SAVEPOINT s");
    for (const auto& [product, quantity] : items) {
      Run("SAVEPOINT s");
      Run("INSERT INTO TMVSITE (CDPED, CDPROD, CDGRAD, QTDVND, VLVEND) VALUES ('" + order + "', '" + product +
          "', " + (product == "P003" ? "'M'" : "' '") + ", " + quantity + ", 2.5)");
      Run("RELEASE SAVEPOINT s");
    }
  }
  void Export(const std::string& job) {
    *session << "CALL TRV_EXP_TMVS_TAF(CAST(:p1 AS VARCHAR))", soci::use(job);
  }

  pgtest::PgServer* server = nullptr;
  stagingdb::Target target;
  std::unique_ptr<soci::session> session;
};

TEST_F(PgBackOffice, GeneratorsCountUpOnTheirOwnOutsideTheTransactionAndRefuseOtherNames) {
  EXPECT_EQ(Draw("INC_TMVSFINANC"), "1");
  EXPECT_EQ(Draw("INC_TMVSFINANC"), "2");
  for (const char* g : {"INC_TMVSCAB", "INC_TMVSCLIALT", "INC_TMVSMNVCL", "INC_TMVSDESCARGA", "INC_TMVSCBMANIFRET"})
    EXPECT_EQ(Draw(g), "1") << g;

  // A value drawn in a transaction that rolls back is not handed out again.
  session->begin();
  EXPECT_EQ(Draw("INC_TMVSCAB"), "2");
  session->rollback();
  EXPECT_EQ(Draw("INC_TMVSCAB"), "3");

  for (const char* other : {"INC_NADA", "inc_tmvscab", ""}) {
    try {
      Draw(other);
      ADD_FAILURE() << "drew from " << other;
    } catch (const soci::soci_error& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("Gerador desconhecido: ") + other), std::string::npos)
          << e.what();
    }
  }
}

TEST_F(PgBackOffice, ExportMovesTheCallingRunsOrdersItemsAndCustomersOfTheJob) {
  // A customer already in the back office, staged again: its row is updated.
  Run("INSERT INTO TMVSCLIALT (CDCL, DSRAZ, DSFAN, CDEQP, NUPROC) VALUES ('C002', 'Padaria Nova', 'Nova', '001', "
      "'job-1')");
  Run("INSERT INTO TMVSCLIALT (CDCL, DSRAZ, CDEQP, NUPROC) VALUES ('N77', 'Bar do Ze', '001', 'job-1')");
  session->begin();
  Run("UPDATE TMVSCLIALT SET NUPROC = 'job-1' WHERE CDCL = 'N77'");  // written again by this run
  Run("INSERT INTO TMVSCLIALT (CDCL, DSRAZ, CDEQP, NUPROC) VALUES ('C003', 'Emporio Novo', '001', 'job-1')");
  StageOrder("job-1", "5001", "N77", {{"P002", "8"}, {"P003", "2"}, {"P999", "1"}});
  StageOrder("job-1", "5002", "C001", {{"P001", "1"}}, "S");
  StageOrder("job-2", "5003", "C001", {{"P001", "1"}});  // another job: stays staged
  Export("job-1");
  session->commit();

  EXPECT_EQ(Committed("SELECT COD_PEDIDO, CDMW, COD_CLIENTE, COD_VENDEDOR, IMPORTADO, IDF_CANC, MSG_IMPORTACAO, "
                      "NUPROC, DAT_HORACRIACAOPED, VLR_TOTAL, OBSERVACAO FROM TAFCAB WHERE NUPROC <> "
                      "'carga-inicial' ORDER BY COD_PEDIDO"),
            (Rows{{"5001", "MW-5001", "N77", "001", "1", "0", "Pedido importado com sucesso.", "job-1",
                   "2024-03-01 10:00:00", "99.9", "entregar D'manha"},
                  {"5002", "MW-5002", "C001", "001", "1", "1", "Pedido importado com sucesso.", "job-1",
                   "2024-03-01 10:00:00", "99.9", "entregar D'manha"}}));
  EXPECT_EQ(Committed("SELECT COUNT(*) FROM TAFCAB WHERE NUPROC = 'job-1' AND DTPROC >= LOCALTIMESTAMP - "
                      "INTERVAL '1 minute'"),
            (Rows{{"2"}}));
  EXPECT_EQ(Committed("SELECT COD_PEDIDO, COD_PRODUTO, COD_GRADE, QTD_VENDA, VLR_UNITARIO, QTDE_ATENDIDA, "
                      "MSG_IMPORTACAO FROM TAFITE WHERE COD_PEDIDO LIKE '500%' ORDER BY 1, 2"),
            (Rows{{"5001", "P002", "<null>", "8", "2.5", "<null>", "Item importado."},
                  {"5001", "P003", "M", "2", "2.5", "<null>", "Item importado."},
                  {"5001", "P999", "<null>", "1", "2.5", "<null>", "Produto nao cadastrado."},
                  {"5002", "P001", "<null>", "1", "2.5", "<null>", "Item importado."}}));
  // Customers this run staged are in the back office; C002, staged by an
  // earlier run of the same job name, was exported then and is left alone.
  EXPECT_EQ(Committed("SELECT CODCLIENTE, NOME, COD_VENDEDOR FROM CLIENTE WHERE CODCLIENTE IN ('N77', 'C002', "
                      "'C003') ORDER BY 1"),
            (Rows{{"C002", "Padaria D'Ouro", "001"}, {"C003", "Emporio Novo", "001"}, {"N77", "Bar do Ze", "001"}}));
  EXPECT_EQ(Committed("SELECT COUNT(*) FROM TMVSCAB"), (Rows{{"3"}})) << "staged rows stay";
}

TEST_F(PgBackOffice, ExportRefusesTheWholeJobAndALaterRunExportsOnlyItsOwnRows) {
  // An order of an unknown customer: nothing of the job is exported.
  session->begin();
  StageOrder("job-3", "6001", "C001", {{"P001", "1"}});
  StageOrder("job-3", "6002", "C999", {{"P001", "1"}});
  try {
    Export("job-3");
    ADD_FAILURE() << "the export took an order of an unknown customer";
  } catch (const soci::soci_error& e) {
    EXPECT_NE(std::string(e.what()).find("Pedido 6002: cliente C999 nao cadastrado."), std::string::npos)
        << e.what();
  }
  session->rollback();
  EXPECT_EQ(Committed("SELECT COUNT(*) FROM TAFCAB WHERE NUPROC = 'job-3'"), (Rows{{"0"}}));

  // Runs under one job name: each exports its own order only, also when
  // another run commits its rows while the first one is open.
  for (const char* order : {"8001", "8002"}) {
    session->begin();
    StageOrder("job-5", order, "C002", {{"P001", "1"}});
    if (order[3] == '2')
      stagingdb::Execute(target, "INSERT INTO TMVSCAB (CDPED, CDCL, NUPROC) VALUES ('8003', 'C002', 'job-5')");
    Export("job-5");
    session->commit();
  }
  EXPECT_EQ(Committed("SELECT COD_PEDIDO FROM TAFCAB WHERE NUPROC = 'job-5' ORDER BY 1"), (Rows{{"8001"}, {"8002"}}));
  EXPECT_EQ(Committed("SELECT COUNT(*) FROM TAFITE WHERE COD_PEDIDO IN ('8001', '8002')"), (Rows{{"2"}}));

  // An order code the back office has already taken is refused.
  session->begin();
  StageOrder("job-6", "900001", "C001", {{"P001", "1"}});
  EXPECT_THROW(Export("job-6"), soci::soci_error);
  session->rollback();
  EXPECT_EQ(Committed("SELECT NUPROC FROM TAFCAB WHERE COD_PEDIDO = '900001'"), (Rows{{"carga-inicial"}}));
}

TEST_F(PgBackOffice, OrdersProcedureServesWhatTheStockAllowsOnce) {
  // Stock: P001 100, P002 5, P003 not controlled, P004 0; P999 unknown.
  session->begin();
  StageOrder("job-7", "7001", "C001", {{"P002", "3"}, {"P003", "40"}, {"P004", "2"}, {"P999", "1"}});
  StageOrder("job-7", "7002", "C001", {{"P002", "4"}, {"P001", "7"}});
  StageOrder("job-7", "7003", "C001", {{"P002", "1"}}, "1");  // cancelled: not served
  Export("job-7");
  session->commit();

  Run("CALL VUDIDEVADUZAVERARED()");
  const Rows served{{"7001", "P002", "3", "0"}, {"7001", "P003", "40", "0"}, {"7001", "P004", "0", "2"},
                    {"7001", "P999", "0", "1"}, {"7002", "P001", "7", "0"},  {"7002", "P002", "2", "2"},
                    {"7003", "P002", "<null>", "<null>"}};
  const std::string items =
      "SELECT COD_PEDIDO, COD_PRODUTO, QTDE_ATENDIDA, QTDE_FALTA FROM TAFITE WHERE COD_PEDIDO LIKE '700%' "
      "ORDER BY 1, 2";
  EXPECT_EQ(Committed(items), served);
  const std::string stock = "SELECT CODPROD, QTD_ESTOQUE FROM PRODUTO ORDER BY 1";
  const Rows left{{"P001", "93"}, {"P002", "0"}, {"P003", "<null>"}, {"P004", "0"}};
  EXPECT_EQ(Committed(stock), left);
  // The sample's open item of the cancelled order 900003 stays unserved.
  EXPECT_EQ(Committed("SELECT QTDE_ATENDIDA FROM TAFITE WHERE COD_PEDIDO = '900003'"), (Rows{{"<null>"}}));

  Run("CALL VUDIDEVADUZAVERARED()");  // nothing left to serve
  EXPECT_EQ(Committed(items), served);
  EXPECT_EQ(Committed(stock), left);
}

}  // namespace
