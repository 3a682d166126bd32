-- A production ledger at schema version 1, as ostrelctl's version-1 code wrote it (commit d7e5bf9):
-- ledger init as ledger_owner with --grant station, then stations bench-a (ostrelctl program over
-- emulated chips) and bench-b (the record seam) drew serials of OST-{:06} and LC-{:05}: boards
-- done, one that could not be read, one that refused its identity, one whose station was killed
-- mid-write, and chip strings holding ESC, BEL and backslashes. Dumped with pg_dump --inserts.
--
-- PostgreSQL database dump
--


-- Dumped from database version 15.18 (Debian 15.18-0+deb12u1)
-- Dumped by pg_dump version 15.18 (Debian 15.18-0+deb12u1)

SET statement_timeout = 0;
SET lock_timeout = 0;
SET idle_in_transaction_session_timeout = 0;
SET client_encoding = 'UTF8';
SET standard_conforming_strings = on;
SELECT pg_catalog.set_config('search_path', '', false);
SET check_function_bodies = false;
SET xmloption = content;
SET client_min_messages = warning;
SET row_security = off;

--
-- Name: ostrel_ledger; Type: SCHEMA; Schema: -; Owner: ledger_owner
--

CREATE SCHEMA ostrel_ledger;


ALTER SCHEMA ostrel_ledger OWNER TO ledger_owner;

SET default_tablespace = '';

SET default_table_access_method = heap;

--
-- Name: board; Type: TABLE; Schema: ostrel_ledger; Owner: ledger_owner
--

CREATE TABLE ostrel_ledger.board (
    id bigint NOT NULL,
    series_id bigint NOT NULL,
    counter numeric(20,0),
    serial text,
    token uuid NOT NULL,
    station text NOT NULL,
    location text NOT NULL,
    path text NOT NULL,
    old_identity text NOT NULL,
    new_identity text DEFAULT ''::text NOT NULL,
    state text NOT NULL,
    error text DEFAULT ''::text NOT NULL,
    started_at timestamp with time zone DEFAULT now() NOT NULL,
    finished_at timestamp with time zone,
    CONSTRAINT board_check CHECK (((counter IS NULL) = (serial IS NULL))),
    CONSTRAINT board_check1 CHECK (((counter IS NOT NULL) OR (state = 'failed'::text))),
    CONSTRAINT board_check2 CHECK (((state = 'started'::text) = (finished_at IS NULL))),
    CONSTRAINT board_state_check CHECK ((state = ANY (ARRAY['started'::text, 'done'::text, 'failed'::text])))
);


ALTER TABLE ostrel_ledger.board OWNER TO ledger_owner;

--
-- Name: board_id_seq; Type: SEQUENCE; Schema: ostrel_ledger; Owner: ledger_owner
--

ALTER TABLE ostrel_ledger.board ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME ostrel_ledger.board_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);


--
-- Name: schema_version; Type: TABLE; Schema: ostrel_ledger; Owner: ledger_owner
--

CREATE TABLE ostrel_ledger.schema_version (
    only_row boolean DEFAULT true NOT NULL,
    version integer NOT NULL,
    CONSTRAINT schema_version_only_row_check CHECK (only_row)
);


ALTER TABLE ostrel_ledger.schema_version OWNER TO ledger_owner;

--
-- Name: series; Type: TABLE; Schema: ostrel_ledger; Owner: ledger_owner
--

CREATE TABLE ostrel_ledger.series (
    id bigint NOT NULL,
    template text NOT NULL,
    prefix text NOT NULL,
    width integer NOT NULL,
    suffix text NOT NULL,
    first_counter numeric(20,0) NOT NULL,
    last_counter numeric(20,0) NOT NULL,
    next_counter numeric(20,0) NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    created_by text NOT NULL,
    CONSTRAINT series_check CHECK (((last_counter >= first_counter) AND (last_counter <= '18446744073709551615'::numeric))),
    CONSTRAINT series_check1 CHECK (((next_counter >= first_counter) AND (next_counter <= (last_counter + (1)::numeric)))),
    CONSTRAINT series_first_counter_check CHECK ((first_counter >= (0)::numeric)),
    CONSTRAINT series_width_check CHECK (((width >= 0) AND (width <= 19)))
);


ALTER TABLE ostrel_ledger.series OWNER TO ledger_owner;

--
-- Name: series_id_seq; Type: SEQUENCE; Schema: ostrel_ledger; Owner: ledger_owner
--

ALTER TABLE ostrel_ledger.series ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY (
    SEQUENCE NAME ostrel_ledger.series_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1
);


--
-- Data for Name: board; Type: TABLE DATA; Schema: ostrel_ledger; Owner: ledger_owner
--

INSERT INTO ostrel_ledger.board OVERRIDING SYSTEM VALUE VALUES (1, 1, 1, 'OST-000001', 'b4300392-e040-4e08-83cc-3a26113791da', 'bench-a', '1-1', '/dev/hidraw0', '1209:0001 / OstrelIC / DIV Od Evoder / 12345678', '2e8a:000a / Acme / 桥 Widget / OST-000001', 'done', '', '2027-01-03 14:28:11.451277+00', '2027-01-03 14:28:11.453483+00');
INSERT INTO ostrel_ledger.board OVERRIDING SYSTEM VALUE VALUES (2, 1, 2, 'OST-000002', 'c14dba90-3f8b-4663-a74a-e1bb8f720db4', 'bench-a', '1-2', '/dev/hidraw1', '1209:0001 / OstrelIC / 旧产品 / 12345678', '2e8a:000a / Acme / 桥 Widget / OST-000002', 'done', '', '2027-01-03 14:28:11.454164+00', '2027-01-03 14:28:11.455337+00');
INSERT INTO ostrel_ledger.board OVERRIDING SYSTEM VALUE VALUES (3, 1, 3, 'OST-000003', 'ca62fff8-b268-43dc-bad5-f3e93f4fa2b3', 'bench-a', '1-1', '/dev/hidraw0', '1209:0001 / OstrelIC / DIV Od Evoder / OLD-7', '2e8a:000a / Acme / 桥 Widget / OST-000003', 'done', '', '2027-01-03 14:28:11.45572+00', '2027-01-03 14:28:11.456784+00');
INSERT INTO ostrel_ledger.board OVERRIDING SYSTEM VALUE VALUES (4, 1, NULL, NULL, '621daed4-5ef7-4081-a00b-d7abc284dd87', 'bench-b', 'board-101', '/tmp/v1/benchB/at-bench-b/board-101', 'board board-101 / unreadable', '', 'failed', 'the board cannot be read', '2027-01-03 14:28:11.805565+00', '2027-01-03 14:28:11.805565+00');
INSERT INTO ostrel_ledger.board OVERRIDING SYSTEM VALUE VALUES (5, 1, 4, 'OST-000004', '58aedf1a-a66c-4e55-ac36-7447222b131a', 'bench-b', 'board-102', '/tmp/v1/benchB/at-bench-b/board-102', 'board board-102 / refuses', 'board board-102 / OST-000004', 'failed', 'the chip refused the identity', '2027-01-03 14:28:11.806251+00', '2027-01-03 14:28:11.80704+00');
INSERT INTO ostrel_ledger.board OVERRIDING SYSTEM VALUE VALUES (6, 1, 5, 'OST-000005', '895b2bbf-e5f4-41b8-93f4-13799587ccc7', 'bench-a', '1-1', '/dev/hidraw0', '1209:0001 / Evil[31mCo / BellProd / 12345678', '2e8a:000a / Acme / 桥 Widget / OST-000005', 'done', '', '2027-01-03 14:28:19.76218+00', '2027-01-03 14:28:19.764063+00');
INSERT INTO ostrel_ledger.board OVERRIDING SYSTEM VALUE VALUES (7, 1, 6, 'OST-000006', 'f5a32cef-2792-4b74-89ad-90d62e5daf67', 'bench-b', 'board-103', '/tmp/v1/benchB/at-bench-b/board-103', 'board board-103 / 12345678', '', 'started', '', '2027-01-03 14:28:20.110896+00', NULL);
INSERT INTO ostrel_ledger.board OVERRIDING SYSTEM VALUE VALUES (8, 4, 100, 'LC-00100', 'c92e1471-c71f-4344-8064-2b615ba0ce25', 'bench-a', '1-1', '/dev/hidraw0', '1209:0001 / OstrelIC / DIV Od Evoder / 12345678', '2e8a:000a / Acme / 桥 Widget / LC-00100', 'done', '', '2027-01-03 14:28:22.116998+00', '2027-01-03 14:28:22.11858+00');
INSERT INTO ostrel_ledger.board OVERRIDING SYSTEM VALUE VALUES (9, 4, 101, 'LC-00101', 'aa1ccba9-7f0b-4461-9555-3ff4ff19bcd4', 'bench-a', '1-1', '/dev/hidraw0', '1209:0001 / OstrelIC / Back\slash \x41 / 12345678', '2e8a:000a / Acme / 桥 Widget / LC-00101', 'done', '', '2027-01-03 14:33:56.15061+00', '2027-01-03 14:33:56.152636+00');


--
-- Data for Name: schema_version; Type: TABLE DATA; Schema: ostrel_ledger; Owner: ledger_owner
--

INSERT INTO ostrel_ledger.schema_version VALUES (true, 1);


--
-- Data for Name: series; Type: TABLE DATA; Schema: ostrel_ledger; Owner: ledger_owner
--

INSERT INTO ostrel_ledger.series OVERRIDING SYSTEM VALUE VALUES (1, 'OST-{:06}', 'OST-', 6, '', 1, 1000, 7, '2027-01-03 14:28:11.448099+00', 'bench-a');
INSERT INTO ostrel_ledger.series OVERRIDING SYSTEM VALUE VALUES (4, 'LC-{:05}', 'LC-', 5, '', 100, 149, 102, '2027-01-03 14:28:22.114467+00', 'bench-a');


--
-- Name: board_id_seq; Type: SEQUENCE SET; Schema: ostrel_ledger; Owner: ledger_owner
--

SELECT pg_catalog.setval('ostrel_ledger.board_id_seq', 9, true);


--
-- Name: series_id_seq; Type: SEQUENCE SET; Schema: ostrel_ledger; Owner: ledger_owner
--

SELECT pg_catalog.setval('ostrel_ledger.series_id_seq', 4, true);


--
-- Name: board board_counter_key; Type: CONSTRAINT; Schema: ostrel_ledger; Owner: ledger_owner
--

ALTER TABLE ONLY ostrel_ledger.board
    ADD CONSTRAINT board_counter_key UNIQUE (series_id, counter);


--
-- Name: board board_pkey; Type: CONSTRAINT; Schema: ostrel_ledger; Owner: ledger_owner
--

ALTER TABLE ONLY ostrel_ledger.board
    ADD CONSTRAINT board_pkey PRIMARY KEY (id);


--
-- Name: board board_serial_key; Type: CONSTRAINT; Schema: ostrel_ledger; Owner: ledger_owner
--

ALTER TABLE ONLY ostrel_ledger.board
    ADD CONSTRAINT board_serial_key UNIQUE (series_id, serial);


--
-- Name: board board_token_key; Type: CONSTRAINT; Schema: ostrel_ledger; Owner: ledger_owner
--

ALTER TABLE ONLY ostrel_ledger.board
    ADD CONSTRAINT board_token_key UNIQUE (token);


--
-- Name: schema_version schema_version_pkey; Type: CONSTRAINT; Schema: ostrel_ledger; Owner: ledger_owner
--

ALTER TABLE ONLY ostrel_ledger.schema_version
    ADD CONSTRAINT schema_version_pkey PRIMARY KEY (only_row);


--
-- Name: series series_pkey; Type: CONSTRAINT; Schema: ostrel_ledger; Owner: ledger_owner
--

ALTER TABLE ONLY ostrel_ledger.series
    ADD CONSTRAINT series_pkey PRIMARY KEY (id);


--
-- Name: series series_template_key; Type: CONSTRAINT; Schema: ostrel_ledger; Owner: ledger_owner
--

ALTER TABLE ONLY ostrel_ledger.series
    ADD CONSTRAINT series_template_key UNIQUE (template);


--
-- Name: board_by_serial; Type: INDEX; Schema: ostrel_ledger; Owner: ledger_owner
--

CREATE INDEX board_by_serial ON ostrel_ledger.board USING btree (serial);


--
-- Name: board_by_station; Type: INDEX; Schema: ostrel_ledger; Owner: ledger_owner
--

CREATE INDEX board_by_station ON ostrel_ledger.board USING btree (series_id, station);


--
-- Name: board board_series_id_fkey; Type: FK CONSTRAINT; Schema: ostrel_ledger; Owner: ledger_owner
--

ALTER TABLE ONLY ostrel_ledger.board
    ADD CONSTRAINT board_series_id_fkey FOREIGN KEY (series_id) REFERENCES ostrel_ledger.series(id);


--
-- Name: SCHEMA ostrel_ledger; Type: ACL; Schema: -; Owner: ledger_owner
--

GRANT USAGE ON SCHEMA ostrel_ledger TO station;


--
-- Name: TABLE board; Type: ACL; Schema: ostrel_ledger; Owner: ledger_owner
--

GRANT SELECT,INSERT ON TABLE ostrel_ledger.board TO station;


--
-- Name: COLUMN board.new_identity; Type: ACL; Schema: ostrel_ledger; Owner: ledger_owner
--

GRANT UPDATE(new_identity) ON TABLE ostrel_ledger.board TO station;


--
-- Name: COLUMN board.state; Type: ACL; Schema: ostrel_ledger; Owner: ledger_owner
--

GRANT UPDATE(state) ON TABLE ostrel_ledger.board TO station;


--
-- Name: COLUMN board.error; Type: ACL; Schema: ostrel_ledger; Owner: ledger_owner
--

GRANT UPDATE(error) ON TABLE ostrel_ledger.board TO station;


--
-- Name: COLUMN board.finished_at; Type: ACL; Schema: ostrel_ledger; Owner: ledger_owner
--

GRANT UPDATE(finished_at) ON TABLE ostrel_ledger.board TO station;


--
-- Name: TABLE schema_version; Type: ACL; Schema: ostrel_ledger; Owner: ledger_owner
--

GRANT SELECT ON TABLE ostrel_ledger.schema_version TO station;


--
-- Name: TABLE series; Type: ACL; Schema: ostrel_ledger; Owner: ledger_owner
--

GRANT SELECT,INSERT ON TABLE ostrel_ledger.series TO station;


--
-- Name: COLUMN series.next_counter; Type: ACL; Schema: ostrel_ledger; Owner: ledger_owner
--

GRANT UPDATE(next_counter) ON TABLE ostrel_ledger.series TO station;


--
-- PostgreSQL database dump complete
--


