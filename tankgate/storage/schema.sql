-- The gateway database, bin/data.db, as first delivered. The build creates the delivered file from
-- this script and then applies schema_steps.sql, the later additions, which the gateway also
-- applies to a site's existing file at every start; nothing else changes a definition at run time.
--
-- Declared types: int2/int4/int8 for whole numbers, float for reals, varchar for text; the
-- gateway-side writers bind a value as a number exactly when its column's declared type, as the
-- database reports it, is one of int2, int4, int8, real, float. (SQLite reports a column declared
-- "real" as "REAL", which that exact rule would bind as text, so reals are declared "float".)
-- The two id columns are row-id keys.
--
-- Journal: see the end of this file.

CREATE TABLE device_position (
    device_name     varchar,
    boat_positio_no varchar,
    boat_model      varchar,
    row             varchar,
    col             varchar,
    layer           varchar
);
CREATE INDEX device_position_name ON device_position (device_name);
CREATE INDEX device_position_place ON device_position (row, col, layer);

CREATE TABLE realtime_data (
    product_id          varchar UNIQUE,
    device_name         varchar,
    vessol_no           varchar,
    percent             float,
    pressure            float,
    temperature         float,
    signal              int2,
    quality             float,
    quality_status      int2,
    percent_status      int2,
    pressure_status     int2,
    temperature_status  int2,
    percent_confirm     int2,
    pressure_confirm    int2,
    temperature_confirm int2,
    update_time         int8,
    create_time         int8,
    up_numbers          int8,
    last_fill_time      int8,
    -- the rest of the latest real-time report
    l_sensor_type       int2,
    l_sensor_val        float,
    acceleration_xyz    varchar,
    cnt                 int4,
    lng                 varchar,
    lat                 varchar,
    speed               float,
    time                int8,
    -- device parameters, one column per resource the gauges report
    motion_switch            int4,  -- a0
    motion_alarm             int4,  -- a1
    capacitance_stand        varchar,  -- c1
    instrument_capacitance   float,  -- c2
    diffpressure_stand       int4,  -- d2
    diffpressure_d3          varchar,  -- d3
    userips                  varchar,  -- i0
    myips                    varchar,  -- i1
    alarm_interval           int4,  -- k0
    config_kestrel           varchar,  -- k1
    mshow_unit               int4,  -- l2
    liquid_low_alarm         int4,  -- l3
    liquid_filter            int4,  -- l5
    liquid_alarm             varchar,  -- l6
    liquid_senor_character   int4,  -- l7
    senor_sampling_period    int4,  -- l8
    media                    int4,  -- m0
    user_density             float,  -- m1
    relative_permittivity    float,  -- m2
    pressure_stand           varchar,  -- p2
    pressure_stand_full      float,  -- p3
    pressure_alarm           varchar,  -- p4
    sampling_period          int4,  -- p5
    pressure_stand_middle    float,  -- p6
    pressure_mode            int4,  -- p8
    out_pressure_stand       varchar,  -- p10
    out_pressure_stand_full  float,  -- p11
    out_pressure_stand_middle float,  -- p12
    out_pressure_alarm       varchar,  -- p13
    dataup_interval          int4,  -- s0
    report_punctually        int4,  -- s1
    version                  varchar,  -- s4
    usermenu_pwd             int4,  -- s5
    makermenu_pwd            int4,  -- s6
    sys_switch               int8,  -- s8
    psensor_type             int4,  -- s9
    temperature_sensor       int4,  -- t1
    temperature_stand        varchar,  -- t2
    temperature_alarm        varchar,  -- t4
    vessel_type              int4,  -- v0
    nominal_volume           int8,  -- v1
    vessel_diameter          int8,  -- v2
    imei                     varchar,  -- w0
    comm_firmware_version    varchar,  -- w1
    ccid                     varchar,  -- w2
    work_mode                int4,  -- w4
    gps_switch               int4,  -- w7
    myip_switch              int4,  -- w8
    gps_interval             int4,  -- g1
    sim_type                 int4   -- g4
);
CREATE INDEX realtime_data_device_name ON realtime_data (device_name);

CREATE TABLE his_data (
    product_id         varchar,
    percent            float,
    percent_status     int2,
    quality            float,
    quality_status     int2,
    pressure           float,
    pressure_status    int2,
    temperature        float,
    temperature_status int2,
    acceleration_xyz   varchar,
    cnt                int4,
    lng                varchar,
    lat                varchar,
    speed              float,
    signal             int2,
    time               int8,
    create_time        int8
);
CREATE INDEX his_data_product_time ON his_data (product_id, time);
CREATE INDEX his_data_alarm ON his_data (product_id, time) WHERE (percent_status NOT IN (0, 4) OR pressure_status NOT IN (0, 4) OR temperature_status NOT IN (0, 4, 132));
CREATE INDEX his_data_alarm_time ON his_data (time) WHERE (percent_status NOT IN (0, 4) OR pressure_status NOT IN (0, 4) OR temperature_status NOT IN (0, 4, 132));

CREATE TABLE device_config_log (
    id          INTEGER PRIMARY KEY,
    cloud_id    int8 UNIQUE,
    product_id  varchar,
    uri         varchar,
    col_name    varchar,
    val         varchar,
    status      varchar,
    create_time int8,
    end_time    int8,
    creator_id  int4
);
CREATE INDEX device_config_log_open ON device_config_log (product_id, status);

CREATE TABLE device_auto_log (
    product_id  varchar,
    uri         varchar,
    val         varchar,
    create_time int8
);

CREATE TABLE rowdata_send (
    id          INTEGER PRIMARY KEY,
    content     varchar,
    is_send     varchar,
    create_time int8,
    send_time   int8,
    res         varchar
);

CREATE TABLE sysinfo_coap (
    uri       varchar UNIQUE,
    pack_code varchar
);
-- Single-value parameters, packed in the width the gauges report them in. Composite and text
-- parameters have no row: they are packed by their resource name.
INSERT INTO sysinfo_coap (uri, pack_code) VALUES
    ('01', 'B'),
    ('a0', 'B'), ('a1', 'B'),
    ('d2', 'f'),
    ('k0', 'H'),
    ('l2', 'B'), ('l5', 'B'), ('l7', 'B'), ('l8', 'B'),
    ('m0', 'B'), ('m1', 'f'), ('m2', 'f'),
    ('p3', 'f'), ('p5', 'B'), ('p6', 'f'), ('p8', 'B'), ('p11', 'f'), ('p12', 'f'),
    ('s0', 'H'), ('s1', 'B'), ('s5', 'H'), ('s6', 'H'), ('s8', 'I'), ('s9', 'B'),
    ('t1', 'B'),
    ('v0', 'B'), ('v1', 'I'), ('v2', 'I'),
    ('w4', 'B'), ('w7', 'B'), ('w8', 'B'),
    ('g1', 'B'), ('g4', 'B');

-- Journal mode is a property of the file: write-ahead log. Every thread keeps one connection for
-- its life and every connection sets synchronous FULL, so each statement is its own transaction
-- and a committed write survives a power loss. Measured (bench/storage/journal_bench: one
-- committed his_data insert, synchronous FULL, with and without a second connection that has run
-- a SELECT and stays open; SQLite 3.40.1, ext4 on a virtual disk, a shared build machine; two runs):
--   held connection, WAL                       5,600-8,000 commits/s (0.13-0.18 ms)
--   held connection, rollback journal DELETE   1,530-1,740 commits/s (0.57-0.65 ms)
--   held connection, TRUNCATE / PERSIST          700-1,720 commits/s
--   connection per statement, WAL              2,290-2,370 commits/s (815-867 without the reader:
--                                               every close was the last, and checkpointed)
--   connection per statement, DELETE             916-996 commits/s
-- With held connections WAL commits with one sync of the log where the rollback journal needs
-- the journal's and the file's; and readers (the console on the GUI thread) and the writer never
-- wait for each other.
PRAGMA journal_mode = WAL;
