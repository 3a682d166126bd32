// Version 1: the series of serials a template makes, and one row per board a serial went to (or
// per board that failed before one was drawn). Counters are numeric(20): a template's counter
// field holds up to 19 digits, more than bigint does.

#include "schema_steps.h"

namespace ledger::steps {

const std::string_view VERSION_1 = R"sql(
CREATE SCHEMA ostrel_ledger;
COMMENT ON SCHEMA ostrel_ledger IS 'ostrelctl production ledger: which board got which serial';

CREATE TABLE ostrel_ledger.schema_version (
    only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row),
    version integer NOT NULL);
INSERT INTO ostrel_ledger.schema_version (version) VALUES (0);

CREATE TABLE ostrel_ledger.series (
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    template text NOT NULL UNIQUE,
    prefix text NOT NULL,
    width integer NOT NULL CHECK (width BETWEEN 0 AND 19),
    suffix text NOT NULL,
    first_counter numeric(20) NOT NULL CHECK (first_counter >= 0),
    last_counter numeric(20) NOT NULL
        CHECK (last_counter >= first_counter AND last_counter <= 18446744073709551615),
    next_counter numeric(20) NOT NULL,
    created_at timestamptz NOT NULL DEFAULT now(),
    created_by text NOT NULL,
    CHECK (next_counter BETWEEN first_counter AND last_counter + 1));

CREATE TABLE ostrel_ledger.board (
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    series_id bigint NOT NULL REFERENCES ostrel_ledger.series (id),
    counter numeric(20),
    serial text,
    token uuid NOT NULL,
    station text NOT NULL,
    location text NOT NULL,
    path text NOT NULL,
    old_identity text NOT NULL,
    new_identity text NOT NULL DEFAULT '',
    state text NOT NULL CHECK (state IN ('started', 'done', 'failed')),
    error text NOT NULL DEFAULT '',
    started_at timestamptz NOT NULL DEFAULT now(),
    finished_at timestamptz,
    CONSTRAINT board_token_key UNIQUE (token),
    CONSTRAINT board_counter_key UNIQUE (series_id, counter),
    CONSTRAINT board_serial_key UNIQUE (series_id, serial),
    CHECK ((counter IS NULL) = (serial IS NULL)),
    CHECK (counter IS NOT NULL OR state = 'failed'),
    CHECK ((state = 'started') = (finished_at IS NULL)));
CREATE INDEX board_by_serial ON ostrel_ledger.board (serial);
CREATE INDEX board_by_station ON ostrel_ledger.board (series_id, station);
)sql";

} // namespace ledger::steps
