// Version 2: stations act only through the ledger's own functions. A station's role may read
// every table and call the functions below; it may insert, change or delete nothing itself. Each
// function runs as the ledger's owner with a fixed search path, works out which station calls it
// from the session (the one station name its session holds), and touches only that station's
// own rows, in the state the step expects. The counter of a series moves only by a reservation
// that inserts its board's row.
//
// The ledger's advisory locks are of the two-number form, in classes of its own, so that no
// other application's locks (the one-number form, or other classes) can be taken for the
// ledger's: a station's name is (1330402132, the station's id) and the board in a station's
// hands (1330397764, the board's id modulo 2^31). A board counts as being written now only when
// the session that holds its lock also holds the lock of the row's station. Nothing waits for a
// lock while it holds a row: the board's lock is tried after its reservation has committed.

#include "schema_steps.h"

namespace ledger::steps {

// Moves a version 1 ledger to stations with ids, and its order matters. Station rows come first,
// from the names in board and series, so that every board finds its station_id before the column
// turns NOT NULL; their role stays NULL until a first claim. The backslash rewrite must run only
// once, as a second pass would double again: a\b becomes a\\b and \x41 becomes \\x41, while \x00
// stays. PostgreSQL lets PUBLIC execute new functions, so the REVOKE follows the last CREATE
// FUNCTION. The closing loop needs grant_station and finds its roles by the INSERT grants it then
// takes back.
const std::string_view VERSION_2 = R"sql(
CREATE TABLE ostrel_ledger.station (
    id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    name text NOT NULL UNIQUE,
    role text, -- the login role that runs it; taken at its first claim
    created_at timestamptz NOT NULL DEFAULT now());
INSERT INTO ostrel_ledger.station (name)
    SELECT station FROM ostrel_ledger.board UNION SELECT created_by FROM ostrel_ledger.series
    ORDER BY 1;

ALTER TABLE ostrel_ledger.board ADD COLUMN station_id integer
    REFERENCES ostrel_ledger.station (id);
UPDATE ostrel_ledger.board b SET station_id = s.id FROM ostrel_ledger.station s
    WHERE s.name = b.station;
ALTER TABLE ostrel_ledger.board ALTER COLUMN station_id SET NOT NULL;
-- The role that recorded the row; NULL for rows of version 1.
ALTER TABLE ostrel_ledger.board ADD COLUMN role text;
ALTER TABLE ostrel_ledger.series ADD COLUMN created_role text;
DROP INDEX ostrel_ledger.board_by_station;
CREATE INDEX board_by_station ON ostrel_ledger.board (series_id, station_id);

-- Version 1 wrote a byte it could not store (NUL, or no part of UTF-8) as \xHH with upper-case
-- digits, and a backslash as itself; from now on a backslash is written \\, so that the text can
-- be read back without doubt. Every other backslash of those rows is a backslash.
UPDATE ostrel_ledger.board SET
    location = regexp_replace(location, '\\(?!x(00|[89A-F][0-9A-F]))', '\\\\', 'g'),
    path = regexp_replace(path, '\\(?!x(00|[89A-F][0-9A-F]))', '\\\\', 'g'),
    old_identity = regexp_replace(old_identity, '\\(?!x(00|[89A-F][0-9A-F]))', '\\\\', 'g'),
    new_identity = regexp_replace(new_identity, '\\(?!x(00|[89A-F][0-9A-F]))', '\\\\', 'g'),
    error = regexp_replace(error, '\\(?!x(00|[89A-F][0-9A-F]))', '\\\\', 'g')
    WHERE strpos(location || path || old_identity || new_identity || error, '\') > 0;

-- The ledger's advisory locks held now in this database.
CREATE VIEW ostrel_ledger.held_lock AS
    SELECT l.classid::bigint AS class, l.objid::bigint AS key, l.pid
    FROM pg_catalog.pg_locks l
    WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 2
        AND l.classid IN (1330402132::oid, 1330397764::oid)
        AND l.database = (SELECT d.oid FROM pg_catalog.pg_database d
                          WHERE d.datname = pg_catalog.current_database());
-- The boards in a station's hands: held by a session that also holds the station's name.
CREATE VIEW ostrel_ledger.in_hand AS
    SELECT b.key AS board_key, s.key::integer AS station_id, b.pid
    FROM ostrel_ledger.held_lock b JOIN ostrel_ledger.held_lock s ON s.pid = b.pid
    WHERE b.class = 1330397764 AND s.class = 1330402132;
-- The stations at work: a session holds the name.
CREATE VIEW ostrel_ledger.station_at_work AS
    SELECT st.id, st.name, l.pid
    FROM ostrel_ledger.station st
    JOIN ostrel_ledger.held_lock l ON l.class = 1330402132 AND l.key = st.id;

-- Refuses text that would reach a terminal as something other than text: control characters
-- (C0, DEL, C1) and the bidirectional formatting characters.
CREATE FUNCTION ostrel_ledger.check_text(value text, what text, longest integer)
RETURNS void LANGUAGE plpgsql IMMUTABLE SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    IF octet_length(value) > longest THEN
        RAISE EXCEPTION USING ERRCODE = '22023',
            MESSAGE = format('%s is at most %s bytes long', what, longest);
    END IF;
    IF value ~ '[\x01-\x1f\x7f-\x9f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]' THEN
        RAISE EXCEPTION USING ERRCODE = '22023',
            MESSAGE = format('%s holds a control or bidirectional formatting character', what);
    END IF;
END $$;

-- The station this session is: the one station name it holds, which must belong to the
-- session's login role.
CREATE FUNCTION ostrel_ledger.calling_station() RETURNS ostrel_ledger.station
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    found ostrel_ledger.station;
    held integer;
BEGIN
    SELECT count(*) INTO held FROM ostrel_ledger.held_lock l
        WHERE l.pid = pg_backend_pid() AND l.class = 1330402132;
    IF held <> 1 THEN
        RAISE EXCEPTION USING ERRCODE = 'OL001',
            MESSAGE = CASE WHEN held = 0
                THEN 'this session is no station: it holds no station''s name (claim_station)'
                ELSE 'this session holds several stations'' names; a session is one station' END;
    END IF;
    SELECT st.* INTO found FROM ostrel_ledger.station st
        JOIN ostrel_ledger.held_lock l ON l.class = 1330402132 AND l.key = st.id
        WHERE l.pid = pg_backend_pid();
    IF found.role IS DISTINCT FROM session_user THEN
        RAISE EXCEPTION USING ERRCODE = 'OL002',
            MESSAGE = format('station %s is not role %s''s', found.name, session_user);
    END IF;
    RETURN found;
END $$;

-- Takes a station's name for this session, for as long as it lives: the name is made the first
-- time, and belongs from then on to the role that made it. Says whether the name was taken, and
-- when not, which server process holds it.
CREATE FUNCTION ostrel_ledger.claim_station(station_name text)
RETURNS TABLE (claimed boolean, holder integer, station_id integer)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    found ostrel_ledger.station;
BEGIN
    IF station_name IS NULL OR station_name = '' THEN
        RAISE EXCEPTION USING ERRCODE = '22023', MESSAGE = 'a station''s name is 1 to 64 bytes';
    END IF;
    PERFORM ostrel_ledger.check_text(station_name, 'a station''s name', 64);
    INSERT INTO ostrel_ledger.station (name, role) VALUES (station_name, session_user)
        ON CONFLICT (name) DO NOTHING;
    SELECT st.* INTO found FROM ostrel_ledger.station st WHERE st.name = station_name FOR UPDATE;
    IF found.role IS NULL THEN
        UPDATE ostrel_ledger.station st SET role = session_user WHERE st.id = found.id;
    ELSIF found.role <> session_user THEN
        RAISE EXCEPTION USING ERRCODE = 'OL002',
            MESSAGE = format('station %s belongs to role %s, not %s', found.name, found.role,
                             session_user);
    END IF;
    IF EXISTS (SELECT 1 FROM ostrel_ledger.held_lock l WHERE l.pid = pg_backend_pid()
               AND l.class = 1330402132 AND l.key <> found.id) THEN
        RAISE EXCEPTION USING ERRCODE = 'OL001',
            MESSAGE = 'this session is another station already; a session is one station';
    END IF;
    station_id := found.id;
    claimed := pg_try_advisory_lock(1330402132, found.id);
    IF NOT claimed THEN
        SELECT l.pid INTO holder FROM ostrel_ledger.held_lock l
            WHERE l.class = 1330402132 AND l.key = found.id LIMIT 1;
    END IF;
    RETURN NEXT;
END $$;

-- Begins the series of a template with its range, as the calling station's; a series that
-- exists already is left as it is (the caller reads it and compares).
CREATE FUNCTION ostrel_ledger.begin_series(template text, prefix text, width integer,
                                           suffix text, first_counter numeric,
                                           last_counter numeric)
RETURNS void LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    me ostrel_ledger.station := ostrel_ledger.calling_station();
BEGIN
    PERFORM ostrel_ledger.check_text(template, 'a template', 200);
    IF NOT starts_with(template, prefix) OR right(template, length(suffix)) <> suffix
       OR length(template) <= length(prefix) + length(suffix) THEN
        RAISE EXCEPTION USING ERRCODE = '22023',
            MESSAGE = 'a series'' prefix and suffix are its template''s, around its counter';
    END IF;
    INSERT INTO ostrel_ledger.series AS s (template, prefix, width, suffix, first_counter,
        last_counter, next_counter, created_by, created_role)
    VALUES (begin_series.template, begin_series.prefix, begin_series.width, begin_series.suffix,
            begin_series.first_counter, begin_series.last_counter, begin_series.first_counter,
            me.name, session_user)
    ON CONFLICT ON CONSTRAINT series_template_key DO NOTHING;
END $$;

-- The series' next counter, drawn for a board of the calling station, with its "started" row;
-- nothing when the range is used up. One statement: the series' row lock orders the stations,
-- and a reservation undone takes its counter back with it. The serial is the template's text
-- around the counter, zero-padded to the field's width.
CREATE FUNCTION ostrel_ledger.reserve(series_id bigint, token uuid, location text, path text,
                                      old_identity text)
RETURNS TABLE (drawn_counter text, drawn_serial text, board_id bigint)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    me ostrel_ledger.station := ostrel_ledger.calling_station();
BEGIN
    WITH drawn AS (
        UPDATE ostrel_ledger.series s SET next_counter = s.next_counter + 1
        WHERE s.id = reserve.series_id AND s.next_counter <= s.last_counter
        RETURNING s.id, s.next_counter - 1 AS counter, s.prefix, s.width, s.suffix)
    INSERT INTO ostrel_ledger.board AS b (series_id, counter, serial, token, station, station_id,
        role, location, path, old_identity, state)
    SELECT d.id, d.counter,
        d.prefix || lpad(d.counter::text, greatest(d.width, length(d.counter::text)), '0')
            || d.suffix,
        reserve.token, me.name, me.id, session_user, reserve.location, reserve.path,
        reserve.old_identity, 'started'
    FROM drawn d
    RETURNING b.counter::text, b.serial, b.id INTO drawn_counter, drawn_serial, board_id;
    IF FOUND THEN
        RETURN NEXT;
    END IF;
END $$;

-- Takes the lock of a board the calling station started, to say it is in the station's hands;
-- says whether it was taken and, when not, which server process holds it. Never waits. A board
-- whose outcome is recorded already is in nobody's hands: nothing is taken.
CREATE FUNCTION ostrel_ledger.hold_board(board_id bigint)
RETURNS TABLE (held boolean, holder integer)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    me ostrel_ledger.station := ostrel_ledger.calling_station();
    now_state text;
BEGIN
    SELECT b.state INTO now_state FROM ostrel_ledger.board b
        WHERE b.id = hold_board.board_id AND b.station_id = me.id;
    IF NOT FOUND THEN
        RAISE EXCEPTION USING ERRCODE = 'OL003',
            MESSAGE = format('board %s is no board of station %s', board_id, me.name);
    END IF;
    IF now_state <> 'started' THEN
        held := false;
        RETURN NEXT;
        RETURN;
    END IF;
    held := pg_try_advisory_lock(1330397764, (board_id % 2147483648)::integer);
    IF NOT held THEN
        SELECT l.pid INTO holder FROM ostrel_ledger.held_lock l
            WHERE l.class = 1330397764 AND l.key = board_id % 2147483648 LIMIT 1;
    END IF;
    RETURN NEXT;
END $$;

-- Records what became of a board the calling station started (done or failed), and lets go of
-- its lock. A board recorded already is left as it is: the answer is the state it holds, so
-- that an attempt whose answer was lost can be told by the next.
CREATE FUNCTION ostrel_ledger.finish(token uuid, outcome text, new_identity text, error text)
RETURNS text
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    me ostrel_ledger.station := ostrel_ledger.calling_station();
    row_id bigint;
    now_state text;
BEGIN
    IF outcome IS NULL OR outcome NOT IN ('done', 'failed') THEN
        RAISE EXCEPTION USING ERRCODE = '22023', MESSAGE = 'an outcome is done or failed';
    END IF;
    UPDATE ostrel_ledger.board b SET state = finish.outcome, new_identity = finish.new_identity,
        error = finish.error, finished_at = now()
    WHERE b.token = finish.token AND b.station_id = me.id AND b.state = 'started'
    RETURNING b.id INTO row_id;
    IF FOUND THEN
        now_state := 'recorded';
    ELSE
        SELECT b.id, b.state INTO row_id, now_state FROM ostrel_ledger.board b
            WHERE b.token = finish.token AND b.station_id = me.id;
        IF NOT FOUND THEN
            RAISE EXCEPTION USING ERRCODE = 'OL003',
                MESSAGE = format('the ledger holds no board that station %s started with this '
                                 'token', me.name);
        END IF;
    END IF;
    IF EXISTS (SELECT 1 FROM ostrel_ledger.held_lock l WHERE l.pid = pg_backend_pid()
               AND l.class = 1330397764 AND l.key = row_id % 2147483648) THEN
        PERFORM pg_advisory_unlock(1330397764, (row_id % 2147483648)::integer);
    END IF;
    RETURN now_state;
END $$;

-- Records a board of the calling station that failed before a serial was drawn for it.
CREATE FUNCTION ostrel_ledger.fail_without_serial(series_id bigint, token uuid, location text,
                                                  path text, old_identity text, error text)
RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    me ostrel_ledger.station := ostrel_ledger.calling_station();
BEGIN
    INSERT INTO ostrel_ledger.board (series_id, token, station, station_id, role, location, path,
        old_identity, state, error, finished_at)
    VALUES (fail_without_serial.series_id, fail_without_serial.token, me.name, me.id,
            session_user, fail_without_serial.location, fail_without_serial.path,
            fail_without_serial.old_identity, 'failed', fail_without_serial.error, now())
    ON CONFLICT ON CONSTRAINT board_token_key DO NOTHING;
END $$;

-- What ledger init --grant and --grant-view give a role: a station reads every table and calls
-- the station's functions; a viewer only reads. Whatever the role had before on the ledger's
-- tables and functions is taken back first.
CREATE FUNCTION ostrel_ledger.grant_view(grantee text)
RETURNS void LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    EXECUTE format('REVOKE ALL ON ALL TABLES IN SCHEMA ostrel_ledger FROM %I', grantee);
    EXECUTE format('REVOKE ALL ON ALL SEQUENCES IN SCHEMA ostrel_ledger FROM %I', grantee);
    EXECUTE format('REVOKE ALL ON ALL FUNCTIONS IN SCHEMA ostrel_ledger FROM %I', grantee);
    EXECUTE format('GRANT USAGE ON SCHEMA ostrel_ledger TO %I', grantee);
    EXECUTE format('GRANT SELECT ON ALL TABLES IN SCHEMA ostrel_ledger TO %I', grantee);
END $$;
CREATE FUNCTION ostrel_ledger.grant_station(grantee text)
RETURNS void LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    PERFORM ostrel_ledger.grant_view(grantee);
    EXECUTE format('GRANT EXECUTE ON FUNCTION ostrel_ledger.claim_station(text), '
                   'ostrel_ledger.begin_series(text, text, integer, text, numeric, numeric), '
                   'ostrel_ledger.reserve(bigint, uuid, text, text, text), '
                   'ostrel_ledger.hold_board(bigint), '
                   'ostrel_ledger.finish(uuid, text, text, text), '
                   'ostrel_ledger.fail_without_serial(bigint, uuid, text, text, text, text) TO %I',
                   grantee);
END $$;
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA ostrel_ledger FROM PUBLIC;

-- The roles version 1 let work as stations (they could insert series) work as stations of this
-- version: their table grants are taken back, the functions granted.
DO $$
DECLARE
    r record;
BEGIN
    FOR r IN SELECT DISTINCT pg_get_userbyid(a.grantee) AS role
             FROM pg_class c, aclexplode(c.relacl) a
             WHERE c.oid = 'ostrel_ledger.series'::regclass AND a.privilege_type = 'INSERT'
                 AND a.grantee <> c.relowner AND a.grantee <> 0
    LOOP
        PERFORM ostrel_ledger.grant_station(r.role);
    END LOOP;
END $$;
)sql";

} // namespace ledger::steps
