-- Additions to the first schema (schema.sql). The build applies them to the delivered data.db; the
-- gateway applies them at every start (storage/schema_steps.cpp), so a site's own data.db from an
-- earlier version gets them at its first start after the update. Every statement therefore must
-- leave a database that already has its object unchanged.

-- Retention deletes his_data rows oldest first by time (storage/his_data_retention.cpp).
CREATE INDEX IF NOT EXISTS his_data_time ON his_data (time);

-- Day totals of his_data, so that the console counts rows in a period in a time that does not grow
-- with the length of the history: per gauge and day (whole Unix days, time / 86400) the number of
-- rows and of abnormal ones (his_data_day), per day the abnormal rows of all gauges
-- (his_data_alarm_day), each with a running total over the days; and the gauges that have rows
-- (his_data_gauge). The console counts the first day of a period from his_data itself, the last
-- day too, and the days between from two running totals.
--
-- Kept by the insert triggers below. his_data rows are never changed, and they are deleted only
-- oldest first (retention) or all at once (position import, which empties these tables with it).
-- Retention does not touch them, so the entries of days up to the oldest row left may be too high.
-- The console takes only differences of totals after the day of the first row it counts, which
-- such deletes leave right; retention drops the entries of the days it emptied. Rows whose time is no number from 0 on are in no day (the
-- console counts them from his_data).
CREATE TABLE IF NOT EXISTS his_data_day (
    product_id  varchar NOT NULL,
    day         int8 NOT NULL,
    n           int8 NOT NULL,  -- rows of the day
    total       int8 NOT NULL,  -- rows up to and including the day, plus an offset of the gauge's own
    alarm_n     int8 NOT NULL,  -- abnormal rows of the day
    alarm_total int8 NOT NULL,  -- abnormal rows up to and including the day, plus an offset
    PRIMARY KEY (product_id, day)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS his_data_alarm_day (
    day   int8 PRIMARY KEY,
    n     int8 NOT NULL,  -- abnormal rows of the day, every gauge's (also rows without product id)
    total int8 NOT NULL   -- abnormal rows up to and including the day, plus an offset
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS his_data_gauge (
    product_id varchar PRIMARY KEY
) WITHOUT ROWID;

CREATE TRIGGER IF NOT EXISTS his_data_gauge_add AFTER INSERT ON his_data
WHEN NEW.product_id IS NOT NULL
BEGIN
    INSERT OR IGNORE INTO his_data_gauge (product_id) VALUES (NEW.product_id);
END;

-- The insert triggers spell out a comparison with more than two constants as a chain of "=" (as
-- SQLite itself codes a list of two): a list "x IN (a, b, c)" builds a temporary b-tree at every
-- run of a trigger, that is for every row inserted, which cost more than the rest of the insert.
-- The triggers of the first form (their names before "_add"/"_hour_merge") are replaced.
DROP TRIGGER IF EXISTS his_data_day_count;
CREATE TRIGGER IF NOT EXISTS his_data_day_add AFTER INSERT ON his_data
WHEN NEW.product_id IS NOT NULL AND NEW.time BETWEEN 0 AND 9e999
BEGIN
    -- A new day starts from the running total before it: the last earlier entry's, or else the
    -- first later entry's total before its own rows.
    INSERT INTO his_data_day (product_id, day, n, total, alarm_n, alarm_total)
    VALUES (NEW.product_id, CAST(NEW.time AS INTEGER) / 86400, 1,
            coalesce((SELECT total FROM his_data_day WHERE product_id = NEW.product_id
                      AND day < CAST(NEW.time AS INTEGER) / 86400 ORDER BY day DESC LIMIT 1),
                     (SELECT total - n FROM his_data_day WHERE product_id = NEW.product_id
                      AND day > CAST(NEW.time AS INTEGER) / 86400 ORDER BY day LIMIT 1), 0) + 1,
            CASE WHEN (NEW.percent_status NOT IN (0, 4) OR NEW.pressure_status NOT IN (0, 4)
                       OR NOT (NEW.temperature_status = 0 OR NEW.temperature_status = 4 OR NEW.temperature_status = 132)) THEN 1 ELSE 0 END,
            coalesce((SELECT alarm_total FROM his_data_day WHERE product_id = NEW.product_id
                      AND day < CAST(NEW.time AS INTEGER) / 86400 ORDER BY day DESC LIMIT 1),
                     (SELECT alarm_total - alarm_n FROM his_data_day WHERE product_id = NEW.product_id
                      AND day > CAST(NEW.time AS INTEGER) / 86400 ORDER BY day LIMIT 1), 0)
            + CASE WHEN (NEW.percent_status NOT IN (0, 4) OR NEW.pressure_status NOT IN (0, 4)
                         OR NOT (NEW.temperature_status = 0 OR NEW.temperature_status = 4 OR NEW.temperature_status = 132)) THEN 1 ELSE 0 END)
    ON CONFLICT (product_id, day) DO UPDATE SET n = n + 1, total = total + 1,
        alarm_n = alarm_n + excluded.alarm_n, alarm_total = alarm_total + excluded.alarm_n;
    -- A row older than the gauge's newest day (the clock was set back) also counts in the later days.
    UPDATE his_data_day SET total = total + 1,
        alarm_total = alarm_total + CASE WHEN (NEW.percent_status NOT IN (0, 4) OR NEW.pressure_status NOT IN (0, 4)
                                              OR NOT (NEW.temperature_status = 0 OR NEW.temperature_status = 4 OR NEW.temperature_status = 132)) THEN 1 ELSE 0 END
    WHERE product_id = NEW.product_id AND day > CAST(NEW.time AS INTEGER) / 86400;
END;

DROP TRIGGER IF EXISTS his_data_alarm_day_count;
CREATE TRIGGER IF NOT EXISTS his_data_alarm_day_add AFTER INSERT ON his_data
WHEN NEW.time BETWEEN 0 AND 9e999 AND (NEW.percent_status NOT IN (0, 4) OR NEW.pressure_status NOT IN (0, 4)
                                       OR NOT (NEW.temperature_status = 0 OR NEW.temperature_status = 4 OR NEW.temperature_status = 132))
BEGIN
    INSERT INTO his_data_alarm_day (day, n, total)
    VALUES (CAST(NEW.time AS INTEGER) / 86400, 1,
            coalesce((SELECT total FROM his_data_alarm_day WHERE day < CAST(NEW.time AS INTEGER) / 86400
                      ORDER BY day DESC LIMIT 1),
                     (SELECT total - n FROM his_data_alarm_day WHERE day > CAST(NEW.time AS INTEGER) / 86400
                      ORDER BY day LIMIT 1), 0) + 1)
    ON CONFLICT (day) DO UPDATE SET n = n + 1, total = total + 1;
    UPDATE his_data_alarm_day SET total = total + 1 WHERE day > CAST(NEW.time AS INTEGER) / 86400;
END;

-- A file from before these tables: its history counted once. (Each table is empty while his_data
-- has rows only when it has just been made.)
-- (The one-row "fresh" table comes first, so a start on a counted file reads no history.)
INSERT INTO his_data_gauge (product_id)
SELECT DISTINCT product_id FROM (SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM his_data_gauge)) AS fresh CROSS JOIN his_data
WHERE product_id IS NOT NULL;

INSERT INTO his_data_day (product_id, day, n, total, alarm_n, alarm_total)
SELECT product_id, day, n, sum(n) OVER w, alarm_n, sum(alarm_n) OVER w
FROM (SELECT product_id, CAST(time AS INTEGER) / 86400 AS day, count(*) AS n,
             sum(CASE WHEN (percent_status NOT IN (0, 4) OR pressure_status NOT IN (0, 4)
                            OR temperature_status NOT IN (0, 4, 132)) THEN 1 ELSE 0 END) AS alarm_n
      FROM (SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM his_data_day)) AS fresh CROSS JOIN his_data
      WHERE product_id IS NOT NULL AND time BETWEEN 0 AND 9e999
      GROUP BY product_id, day)
WINDOW w AS (PARTITION BY product_id ORDER BY day ROWS UNBOUNDED PRECEDING);

INSERT INTO his_data_alarm_day (day, n, total)
SELECT day, n, sum(n) OVER (ORDER BY day ROWS UNBOUNDED PRECEDING)
FROM (SELECT CAST(time AS INTEGER) / 86400 AS day, count(*) AS n
      FROM (SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM his_data_alarm_day)) AS fresh CROSS JOIN his_data
      WHERE time BETWEEN 0 AND 9e999
        AND (percent_status NOT IN (0, 4) OR pressure_status NOT IN (0, 4) OR temperature_status NOT IN (0, 4, 132))
      GROUP BY day);

-- The alarm history pages its readings on this index alone (storage/sql_conn_alarm_history.cpp): every abnormal
-- reading's time, gauge and statuses, so a deep page costs an index walk and no row reads. It
-- replaces the index of the times alone.
CREATE INDEX IF NOT EXISTS his_data_alarm_page ON his_data (time, product_id, percent_status, pressure_status,
    temperature_status) WHERE (percent_status NOT IN (0, 4) OR pressure_status NOT IN (0, 4) OR temperature_status NOT IN (0, 4, 132));
DROP INDEX IF EXISTS his_data_alarm_time;

-- Timed shelving of one quantity's alarm of one gauge (storage/alarm_trail.cpp): while `until`
-- (Unix seconds, UTC) lies ahead, the alarm raises no pop-up, no sound and no light order. A shelf
-- whose time has run out is removed, with its end written to the trail, by the console.
CREATE TABLE IF NOT EXISTS alarm_shelf (
    product_id varchar NOT NULL,
    quantity   varchar NOT NULL CHECK (quantity IN ('percent', 'pressure', 'temperature')),
    since      int8 NOT NULL,
    until      int8 NOT NULL,
    PRIMARY KEY (product_id, quantity)
) WITHOUT ROWID;

-- The acknowledgement trail: one row per confirmation, shelve, unshelve and shelf end, as it
-- happened. `time` is Unix seconds (UTC); `action` is 'confirm', 'shelve', 'unshelve' or
-- 'shelf_end'; `os_user` the operating-system user of the console.
CREATE TABLE IF NOT EXISTS alarm_trail (
    id              INTEGER PRIMARY KEY,
    time            int8 NOT NULL,
    product_id      varchar NOT NULL,
    boat_positio_no varchar,
    quantity        varchar NOT NULL,
    action          varchar NOT NULL,
    alarm_code      int8,
    alarm_value     real,
    os_user         varchar,
    comment         varchar,
    shelved_until   int8
);
CREATE INDEX IF NOT EXISTS alarm_trail_position ON alarm_trail (boat_positio_no, quantity, time)
    WHERE action = 'confirm';

-- The highest sequence number of the reading journal whose record is stored (one row, id 1). The
-- worker writes it in the same transaction as the record's rows, so a record is replayed from the
-- journal at a start exactly when its rows are not in the file.
CREATE TABLE IF NOT EXISTS journal_mark (id INTEGER PRIMARY KEY CHECK (id = 1), seq INTEGER NOT NULL);

-- Hourly extremes of his_data, for the console's wide trend views (storage/trend_query.cpp): per
-- gauge and hour (whole Unix hours, time / 3600) and per quantity the lowest and the highest value
-- shown on the chart with their times (the earliest on a tie), and the hour's first abnormal
-- reading (time, value, status). A value is shown when it is a number other than -32768 and its
-- status is no sensor fault; a status is abnormal when it is a number other than 0 and 4 (and 132
-- for the temperature). One row per gauge and hour: a two-year history of one gauge is 17,520 rows
-- where his_data holds 210,000.
--
-- Kept by the insert triggers below (his_data rows are never changed), in the transaction of the
-- row's insert, through the view his_summary_feed: a row inserted there is merged into its hour.
-- The merge keeps the extremes, so feeding a reading twice changes nothing. The start's backfill
-- (storage/his_summary.cpp) summarises a file from before this table gauge by gauge by the same
-- rules, for a bounded time per start. his_summary_from holds the first hour from which on the
-- table holds every reading (0: all of them) and the last gauge (by product_id) whose older
-- readings are in it too; retention drops the hours wholly before its cut-off, the position import
-- empties the table with his_data.
CREATE TABLE IF NOT EXISTS his_summary (
    product_id             varchar NOT NULL,
    hour                   int8 NOT NULL,
    percent_lo             real, percent_lo_t             int8,
    percent_hi             real, percent_hi_t             int8,
    percent_bad_t          int8, percent_bad_v            real, percent_bad_s     int2,
    pressure_lo            real, pressure_lo_t            int8,
    pressure_hi            real, pressure_hi_t            int8,
    pressure_bad_t         int8, pressure_bad_v           real, pressure_bad_s    int2,
    temperature_lo         real, temperature_lo_t         int8,
    temperature_hi         real, temperature_hi_t         int8,
    temperature_bad_t      int8, temperature_bad_v        real, temperature_bad_s int2,
    PRIMARY KEY (product_id, hour)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS his_summary_from (id INTEGER PRIMARY KEY CHECK (id = 1), hour int8 NOT NULL, gauge varchar);
-- A file made now has every reading in the table from the start; one with a history gets it from
-- the hour after its newest reading, and the backfill completes it gauge by gauge.
INSERT OR IGNORE INTO his_summary_from (id, hour)
SELECT 1, coalesce((SELECT CAST(max(time) AS INTEGER) / 3600 + 1 FROM his_data WHERE time BETWEEN 0 AND 9e999), 0);

CREATE VIEW IF NOT EXISTS his_summary_feed AS
SELECT product_id, time, percent, percent_status, pressure, pressure_status, temperature, temperature_status
FROM his_data WHERE 0;

DROP TRIGGER IF EXISTS his_summary_merge;
CREATE TRIGGER IF NOT EXISTS his_summary_hour_merge INSTEAD OF INSERT ON his_summary_feed
WHEN NEW.product_id IS NOT NULL AND NEW.time BETWEEN 0 AND 9e999
BEGIN
    INSERT INTO his_summary
    SELECT pid, hour,
           p, CASE WHEN p IS NOT NULL THEN t END, p, CASE WHEN p IS NOT NULL THEN t END,
           CASE WHEN p_bad THEN t END, CASE WHEN p_bad THEN p END, CASE WHEN p_bad THEN ps END,
           r, CASE WHEN r IS NOT NULL THEN t END, r, CASE WHEN r IS NOT NULL THEN t END,
           CASE WHEN r_bad THEN t END, CASE WHEN r_bad THEN r END, CASE WHEN r_bad THEN rs END,
           e, CASE WHEN e IS NOT NULL THEN t END, e, CASE WHEN e IS NOT NULL THEN t END,
           CASE WHEN e_bad THEN t END, CASE WHEN e_bad THEN e END, CASE WHEN e_bad THEN es END
    FROM (SELECT NEW.product_id AS pid, CAST(NEW.time AS INTEGER) / 3600 AS hour, NEW.time AS t,
                 NEW.percent_status AS ps, NEW.pressure_status AS rs, NEW.temperature_status AS es,
                 CASE WHEN typeof(NEW.percent) IN ('integer', 'real') AND NEW.percent <> -32768
                       AND NOT (typeof(NEW.percent_status) IN ('integer', 'real')
                                AND ((NEW.percent_status = 3 OR NEW.percent_status = 5 OR NEW.percent_status = 8 OR NEW.percent_status = 9 OR NEW.percent_status = 21 OR NEW.percent_status = 22 OR NEW.percent_status = 23 OR NEW.percent_status = 24 OR NEW.percent_status = 103)
                                     OR NEW.percent_status BETWEEN 110 AND 116 OR NEW.percent_status BETWEEN 120 AND 122
                                     OR NEW.percent_status BETWEEN 130 AND 132))
                      THEN NEW.percent END AS p,
                 CASE WHEN typeof(NEW.pressure) IN ('integer', 'real') AND NEW.pressure <> -32768
                       AND NOT (typeof(NEW.pressure_status) IN ('integer', 'real')
                                AND ((NEW.pressure_status = 3 OR NEW.pressure_status = 5 OR NEW.pressure_status = 8 OR NEW.pressure_status = 9 OR NEW.pressure_status = 21 OR NEW.pressure_status = 22 OR NEW.pressure_status = 23 OR NEW.pressure_status = 24 OR NEW.pressure_status = 103)
                                     OR NEW.pressure_status BETWEEN 110 AND 116 OR NEW.pressure_status BETWEEN 120 AND 122
                                     OR NEW.pressure_status BETWEEN 130 AND 132))
                      THEN NEW.pressure END AS r,
                 CASE WHEN typeof(NEW.temperature) IN ('integer', 'real') AND NEW.temperature <> -32768
                       AND NOT (typeof(NEW.temperature_status) IN ('integer', 'real')
                                AND ((NEW.temperature_status = 3 OR NEW.temperature_status = 5 OR NEW.temperature_status = 8 OR NEW.temperature_status = 9 OR NEW.temperature_status = 21 OR NEW.temperature_status = 22 OR NEW.temperature_status = 23 OR NEW.temperature_status = 24 OR NEW.temperature_status = 103)
                                     OR NEW.temperature_status BETWEEN 110 AND 116
                                     OR NEW.temperature_status BETWEEN 120 AND 122
                                     OR NEW.temperature_status BETWEEN 130 AND 132))
                      THEN NEW.temperature END AS e,
                 typeof(NEW.percent_status) IN ('integer', 'real') AND NEW.percent_status >= 0
                     AND NEW.percent_status NOT IN (0, 4) AS p_bad,
                 typeof(NEW.pressure_status) IN ('integer', 'real') AND NEW.pressure_status >= 0
                     AND NEW.pressure_status NOT IN (0, 4) AS r_bad,
                 typeof(NEW.temperature_status) IN ('integer', 'real') AND NEW.temperature_status >= 0
                     AND NOT (NEW.temperature_status = 0 OR NEW.temperature_status = 4 OR NEW.temperature_status = 132) AS e_bad)
    WHERE true
    ON CONFLICT (product_id, hour) DO UPDATE SET
        percent_lo_t = CASE WHEN excluded.percent_lo IS NOT NULL AND (percent_lo IS NULL OR excluded.percent_lo < percent_lo
                                 OR (excluded.percent_lo = percent_lo AND excluded.percent_lo_t < percent_lo_t))
                            THEN excluded.percent_lo_t ELSE percent_lo_t END,
        percent_lo = CASE WHEN excluded.percent_lo IS NOT NULL AND (percent_lo IS NULL OR excluded.percent_lo < percent_lo
                               OR (excluded.percent_lo = percent_lo AND excluded.percent_lo_t < percent_lo_t))
                          THEN excluded.percent_lo ELSE percent_lo END,
        percent_hi_t = CASE WHEN excluded.percent_hi IS NOT NULL AND (percent_hi IS NULL OR excluded.percent_hi > percent_hi
                                 OR (excluded.percent_hi = percent_hi AND excluded.percent_hi_t < percent_hi_t))
                            THEN excluded.percent_hi_t ELSE percent_hi_t END,
        percent_hi = CASE WHEN excluded.percent_hi IS NOT NULL AND (percent_hi IS NULL OR excluded.percent_hi > percent_hi
                               OR (excluded.percent_hi = percent_hi AND excluded.percent_hi_t < percent_hi_t))
                          THEN excluded.percent_hi ELSE percent_hi END,
        percent_bad_v = CASE WHEN excluded.percent_bad_t IS NOT NULL AND (percent_bad_t IS NULL OR excluded.percent_bad_t < percent_bad_t)
                             THEN excluded.percent_bad_v ELSE percent_bad_v END,
        percent_bad_s = CASE WHEN excluded.percent_bad_t IS NOT NULL AND (percent_bad_t IS NULL OR excluded.percent_bad_t < percent_bad_t)
                             THEN excluded.percent_bad_s ELSE percent_bad_s END,
        percent_bad_t = CASE WHEN excluded.percent_bad_t IS NOT NULL AND (percent_bad_t IS NULL OR excluded.percent_bad_t < percent_bad_t)
                             THEN excluded.percent_bad_t ELSE percent_bad_t END,
        pressure_lo_t = CASE WHEN excluded.pressure_lo IS NOT NULL AND (pressure_lo IS NULL OR excluded.pressure_lo < pressure_lo
                                  OR (excluded.pressure_lo = pressure_lo AND excluded.pressure_lo_t < pressure_lo_t))
                             THEN excluded.pressure_lo_t ELSE pressure_lo_t END,
        pressure_lo = CASE WHEN excluded.pressure_lo IS NOT NULL AND (pressure_lo IS NULL OR excluded.pressure_lo < pressure_lo
                                OR (excluded.pressure_lo = pressure_lo AND excluded.pressure_lo_t < pressure_lo_t))
                           THEN excluded.pressure_lo ELSE pressure_lo END,
        pressure_hi_t = CASE WHEN excluded.pressure_hi IS NOT NULL AND (pressure_hi IS NULL OR excluded.pressure_hi > pressure_hi
                                  OR (excluded.pressure_hi = pressure_hi AND excluded.pressure_hi_t < pressure_hi_t))
                             THEN excluded.pressure_hi_t ELSE pressure_hi_t END,
        pressure_hi = CASE WHEN excluded.pressure_hi IS NOT NULL AND (pressure_hi IS NULL OR excluded.pressure_hi > pressure_hi
                                OR (excluded.pressure_hi = pressure_hi AND excluded.pressure_hi_t < pressure_hi_t))
                           THEN excluded.pressure_hi ELSE pressure_hi END,
        pressure_bad_v = CASE WHEN excluded.pressure_bad_t IS NOT NULL AND (pressure_bad_t IS NULL OR excluded.pressure_bad_t < pressure_bad_t)
                              THEN excluded.pressure_bad_v ELSE pressure_bad_v END,
        pressure_bad_s = CASE WHEN excluded.pressure_bad_t IS NOT NULL AND (pressure_bad_t IS NULL OR excluded.pressure_bad_t < pressure_bad_t)
                              THEN excluded.pressure_bad_s ELSE pressure_bad_s END,
        pressure_bad_t = CASE WHEN excluded.pressure_bad_t IS NOT NULL AND (pressure_bad_t IS NULL OR excluded.pressure_bad_t < pressure_bad_t)
                              THEN excluded.pressure_bad_t ELSE pressure_bad_t END,
        temperature_lo_t = CASE WHEN excluded.temperature_lo IS NOT NULL AND (temperature_lo IS NULL OR excluded.temperature_lo < temperature_lo
                                     OR (excluded.temperature_lo = temperature_lo AND excluded.temperature_lo_t < temperature_lo_t))
                                THEN excluded.temperature_lo_t ELSE temperature_lo_t END,
        temperature_lo = CASE WHEN excluded.temperature_lo IS NOT NULL AND (temperature_lo IS NULL OR excluded.temperature_lo < temperature_lo
                                   OR (excluded.temperature_lo = temperature_lo AND excluded.temperature_lo_t < temperature_lo_t))
                              THEN excluded.temperature_lo ELSE temperature_lo END,
        temperature_hi_t = CASE WHEN excluded.temperature_hi IS NOT NULL AND (temperature_hi IS NULL OR excluded.temperature_hi > temperature_hi
                                     OR (excluded.temperature_hi = temperature_hi AND excluded.temperature_hi_t < temperature_hi_t))
                                THEN excluded.temperature_hi_t ELSE temperature_hi_t END,
        temperature_hi = CASE WHEN excluded.temperature_hi IS NOT NULL AND (temperature_hi IS NULL OR excluded.temperature_hi > temperature_hi
                                   OR (excluded.temperature_hi = temperature_hi AND excluded.temperature_hi_t < temperature_hi_t))
                              THEN excluded.temperature_hi ELSE temperature_hi END,
        temperature_bad_v = CASE WHEN excluded.temperature_bad_t IS NOT NULL AND (temperature_bad_t IS NULL OR excluded.temperature_bad_t < temperature_bad_t)
                                 THEN excluded.temperature_bad_v ELSE temperature_bad_v END,
        temperature_bad_s = CASE WHEN excluded.temperature_bad_t IS NOT NULL AND (temperature_bad_t IS NULL OR excluded.temperature_bad_t < temperature_bad_t)
                                 THEN excluded.temperature_bad_s ELSE temperature_bad_s END,
        temperature_bad_t = CASE WHEN excluded.temperature_bad_t IS NOT NULL AND (temperature_bad_t IS NULL OR excluded.temperature_bad_t < temperature_bad_t)
                                 THEN excluded.temperature_bad_t ELSE temperature_bad_t END;
END;

CREATE TRIGGER IF NOT EXISTS his_summary_add AFTER INSERT ON his_data
WHEN NEW.product_id IS NOT NULL AND NEW.time BETWEEN 0 AND 9e999
BEGIN
    INSERT INTO his_summary_feed (product_id, time, percent, percent_status, pressure, pressure_status, temperature,
                                  temperature_status)
    VALUES (NEW.product_id, NEW.time, NEW.percent, NEW.percent_status, NEW.pressure, NEW.pressure_status,
            NEW.temperature, NEW.temperature_status);
END;

-- The database's identity: a random text made once, at the first start of the gateway with this
-- file (the build leaves the delivered file without it, so that every site gets its own). The
-- reading journal carries it in its header: a journal of another database is never replayed here.
CREATE TABLE IF NOT EXISTS db_identity (id INTEGER PRIMARY KEY CHECK (id = 1), identity TEXT NOT NULL);
INSERT OR IGNORE INTO db_identity (id, identity) VALUES (1, lower(hex(randomblob(16))));
