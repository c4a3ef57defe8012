-- Additions to the first schema (schema.sql). The build applies them to the delivered data.db; the
-- gateway applies them at every start (storage/schema_steps.cpp), so a site's own data.db from an
-- earlier version gets them at its first start after the update. Every statement therefore must
-- leave a database that already has its object unchanged.

-- Retention deletes his_data rows oldest first by time (storage/his_data_retention.cpp).
CREATE INDEX IF NOT EXISTS his_data_time ON his_data (time);

-- The alarm history pages its readings on this index alone (storage/sql_conn.cpp): every abnormal
-- reading's time, gauge and statuses, so a deep page costs an index walk and no row reads. It
-- replaces the index of the times alone.
CREATE INDEX IF NOT EXISTS his_data_alarm_page ON his_data (time, product_id, percent_status, pressure_status,
    temperature_status) WHERE (percent_status NOT IN (0, 4) OR pressure_status NOT IN (0, 4) OR temperature_status NOT IN (0, 4, 132));
DROP INDEX IF EXISTS his_data_alarm_time;
