-- Additions to the first schema (schema.sql). The build applies them to the delivered data.db; the
-- gateway applies them at every start (storage/schema_steps.cpp), so a site's own data.db from an
-- earlier version gets them at its first start after the update. Every statement therefore must
-- leave a database that already has its object unchanged.

-- Retention deletes his_data rows oldest first by time (storage/his_data_retention.cpp).
CREATE INDEX IF NOT EXISTS his_data_time ON his_data (time);
