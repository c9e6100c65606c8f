/*
  The three procedures the processor calls, in PL/pgSQL. They are
  procedures (CALL), so that they run inside the caller's transaction and
  what they change commits or rolls back with it.

  TRV_GEN_INCREMENTA(name, INOUT RETORNO): advances one of the six
  generators and returns its new value as text (CALL hands the INOUT value
  back as a one-row result). Sequences are outside transaction control: a
  value drawn in a transaction that is later rolled back is not handed out
  again. Any other name raises 'Gerador desconhecido: <name>'.

  TRV_EXP_TMVS_TAF(job): moves the staged rows of one job (NUPROC) that the
  calling transaction wrote into the back office, in one go, inside that
  transaction:
    1. the job's staged customers (TMVSCLIALT) are inserted into CLIENTE, or
       update it when the code is already there;
    2. every staged order of the job (TMVSCAB) becomes a TAFCAB row with its
       items (TMVSITE) as TAFITE rows: DTPROC the moment of the export,
       IMPORTADO '1', IDF_CANC '1' when the device cancelled the order (IDCAN
       '1' or 'S'), and a message per order and per item (an item whose
       product is not in PRODUTO is taken with the message
       'Produto nao cadastrado.');
    3. the staged rows are not marked: the import and the export commit or
       roll back together, so a committed staged row has been exported. The
       rows of the run are told by the transaction that wrote them (see
       TRV_DA_TRANSACAO), which keeps an earlier run of the same job name out.
  Rule: an order whose customer is neither in CLIENTE nor staged in
  TMVSCLIALT by the same job raises an error, and nothing of the job is
  exported. An order code already in TAFCAB is refused the same way (the
  primary key).

  VUDIDEVADUZAVERARED: for every item of an open order not served yet
  (QTDE_ATENDIDA NULL), in order and product order, serves what the stock
  allows: a product without stock control (QTD_ESTOQUE NULL) is served in
  full, an unknown product not at all; QTDE_FALTA is the rest, and the stock
  goes down by what was served. Each product row is locked while its stock
  is read and lowered, and an item served meanwhile by another run is left
  alone, so that runs at the same time never serve the same stock twice.
*/

CREATE PROCEDURE TRV_GEN_INCREMENTA(INC_GENERATOR VARCHAR, INOUT RETORNO VARCHAR)
LANGUAGE plpgsql AS $$
BEGIN
  RETORNO := CASE INC_GENERATOR
               WHEN 'INC_TMVSCAB' THEN nextval('INC_TMVSCAB')
               WHEN 'INC_TMVSCLIALT' THEN nextval('INC_TMVSCLIALT')
               WHEN 'INC_TMVSMNVCL' THEN nextval('INC_TMVSMNVCL')
               WHEN 'INC_TMVSFINANC' THEN nextval('INC_TMVSFINANC')
               WHEN 'INC_TMVSDESCARGA' THEN nextval('INC_TMVSDESCARGA')
               WHEN 'INC_TMVSCBMANIFRET' THEN nextval('INC_TMVSCBMANIFRET')
             END;
  IF RETORNO IS NULL THEN
    RAISE EXCEPTION 'Gerador desconhecido: %', COALESCE(INC_GENERATOR, '');
  END IF;
END
$$;

/*
  Whether a row version was written by the calling transaction. Its xmin is
  a 32-bit transaction id: the transaction's own (PRIMEIRA, its full id from
  pg_current_xact_id()) or one of its subtransactions' (a driver may run
  each statement in a savepoint), which are handed out after it. So the id
  is widened as the first full id at or after PRIMEIRA with those low 32
  bits, within 2^31 of it (ids further on would be older rows), and the
  engine tells whether that transaction is in progress: a row another
  transaction wrote and this one can see has been committed, so only the
  calling transaction's rows qualify.
*/
CREATE FUNCTION TRV_DA_TRANSACAO(ESCRITA XID, PRIMEIRA BIGINT)
RETURNS BOOLEAN
LANGUAGE sql VOLATILE AS $$
  SELECT CASE
           WHEN mod(ESCRITA::text::bigint - mod(PRIMEIRA, 4294967296) + 4294967296, 4294967296)
                < 2147483648
           THEN pg_xact_status((PRIMEIRA + mod(ESCRITA::text::bigint - mod(PRIMEIRA, 4294967296)
                                               + 4294967296, 4294967296))::text::xid8) = 'in progress'
           ELSE FALSE
         END
$$;

CREATE PROCEDURE TRV_EXP_TMVS_TAF(NUPROC_EXP VARCHAR)
LANGUAGE plpgsql AS $$
DECLARE
  V_PRIMEIRA BIGINT := pg_current_xact_id()::text::bigint;
  C RECORD;
BEGIN
  INSERT INTO CLIENTE (CODCLIENTE, NOME, FANTASIA, CNPJCPF, COD_VENDEDOR)
    SELECT CDCL, DSRAZ, DSFAN, DSCGCP, CDEQP
      FROM TMVSCLIALT
     WHERE NUPROC = NUPROC_EXP AND TRV_DA_TRANSACAO(xmin, V_PRIMEIRA)
  ON CONFLICT (CODCLIENTE) DO UPDATE
    SET NOME = EXCLUDED.NOME, FANTASIA = EXCLUDED.FANTASIA, CNPJCPF = EXCLUDED.CNPJCPF,
        COD_VENDEDOR = EXCLUDED.COD_VENDEDOR;

  FOR C IN
    SELECT CDPED, CDCL, CDEQP, CDMW, CDCNPG, CDTPVD, DTCRIA, DTENT, VLPED, DSOBS, IDCAN
      FROM TMVSCAB
     WHERE NUPROC = NUPROC_EXP AND TRV_DA_TRANSACAO(xmin, V_PRIMEIRA)
     ORDER BY CDPED
  LOOP
    IF NOT EXISTS (SELECT 1 FROM CLIENTE WHERE CODCLIENTE = C.CDCL) THEN
      RAISE EXCEPTION 'Pedido %: cliente % nao cadastrado.', COALESCE(C.CDPED, ''), COALESCE(C.CDCL, '');
    END IF;

    INSERT INTO TAFCAB (COD_PEDIDO, CDMW, COD_CLIENTE, COD_VENDEDOR, COD_CONDPGTO, COD_TIPOVENDA,
                        IMPORTADO, DAT_HORACRIACAOPED, DAT_ENTREGA, VLR_TOTAL, OBSERVACAO, DTPROC,
                        IDF_CANC, MSG_IMPORTACAO, NUPROC)
      VALUES (C.CDPED, C.CDMW, C.CDCL, C.CDEQP, C.CDCNPG, C.CDTPVD,
              '1', C.DTCRIA, C.DTENT, C.VLPED, C.DSOBS, LOCALTIMESTAMP,
              CASE WHEN C.IDCAN IN ('1', 'S') THEN '1' ELSE '0' END,
              'Pedido importado com sucesso.', NUPROC_EXP);

    INSERT INTO TAFITE (COD_PEDIDO, COD_PRODUTO, COD_GRADE, QTD_VENDA, VLR_UNITARIO, MSG_IMPORTACAO)
      SELECT I.CDPED, I.CDPROD, NULLIF(TRIM(I.CDGRAD), ''), I.QTDVND, I.VLVEND,
             CASE WHEN EXISTS (SELECT 1 FROM PRODUTO P WHERE P.CODPROD = I.CDPROD)
                  THEN 'Item importado.' ELSE 'Produto nao cadastrado.' END
        FROM TMVSITE I
       WHERE I.CDPED = C.CDPED;
  END LOOP;
END
$$;

CREATE PROCEDURE VUDIDEVADUZAVERARED()
LANGUAGE plpgsql AS $$
DECLARE
  I RECORD;
  V_EXISTE BOOLEAN;
  V_ESTOQUE NUMERIC(15,4);
  V_ATENDIDA NUMERIC(15,4);
  V_SERVIDO INTEGER;
BEGIN
  FOR I IN
    SELECT T.ctid AS LINHA, T.COD_PRODUTO, COALESCE(T.QTD_VENDA, 0) AS QTD
      FROM TAFITE T
      JOIN TAFCAB C ON C.COD_PEDIDO = T.COD_PEDIDO
     WHERE T.QTDE_ATENDIDA IS NULL AND C.IDF_CANC = '0'
     ORDER BY T.COD_PEDIDO, T.COD_PRODUTO
  LOOP
    SELECT TRUE, QTD_ESTOQUE INTO V_EXISTE, V_ESTOQUE
      FROM PRODUTO WHERE CODPROD = I.COD_PRODUTO FOR UPDATE;
    IF NOT FOUND THEN
      V_ATENDIDA := 0;
    ELSIF V_ESTOQUE IS NULL OR V_ESTOQUE >= I.QTD THEN
      V_ATENDIDA := I.QTD;
    ELSE
      V_ATENDIDA := GREATEST(V_ESTOQUE, 0);
    END IF;

    UPDATE TAFITE SET QTDE_ATENDIDA = V_ATENDIDA, QTDE_FALTA = I.QTD - V_ATENDIDA
     WHERE ctid = I.LINHA AND QTDE_ATENDIDA IS NULL;
    GET DIAGNOSTICS V_SERVIDO = ROW_COUNT;
    IF V_SERVIDO = 1 AND V_EXISTE AND V_ESTOQUE IS NOT NULL THEN
      UPDATE PRODUTO SET QTD_ESTOQUE = QTD_ESTOQUE - V_ATENDIDA WHERE CODPROD = I.COD_PRODUTO;
    END IF;
  END LOOP;
END
$$;
