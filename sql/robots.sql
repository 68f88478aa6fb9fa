-- Robot database: filled by the patrol robot's reporting system; Tessavo only reads it.
CREATE DATABASE IF NOT EXISTS robots DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
USE robots;

CREATE TABLE IF NOT EXISTS robot (
  robot_id   INT NOT NULL,
  robot_name VARCHAR(32) NOT NULL,
  PRIMARY KEY (robot_id)
) ENGINE=InnoDB;

-- One patrol report about one spindle. spindle_id is the robot's own form,
-- e.g. "BF12L08-S08" (two prefix letters, machine, side and section, a dash,
-- S/X and the spindle within the section).
CREATE TABLE IF NOT EXISTS robot_report (
  report_id   BIGINT NOT NULL AUTO_INCREMENT,
  robot_id    INT NOT NULL,
  report_time DATETIME NOT NULL,
  spindle_id  VARCHAR(32) NOT NULL,
  PRIMARY KEY (report_id),
  KEY idx_report_time (report_time)
) ENGINE=InnoDB;

CREATE TABLE IF NOT EXISTS uploaded_file (
  file_id         BIGINT NOT NULL AUTO_INCREMENT,
  pathname_on_srv VARCHAR(512) NOT NULL,
  uploaded_at     DATETIME NULL,
  PRIMARY KEY (file_id)
) ENGINE=InnoDB;

-- The numbered states of a report, one per checked item of the yarn path.
CREATE TABLE IF NOT EXISTS robot_report_states (
  report_id          BIGINT NOT NULL,
  `ord`              INT NOT NULL,
  state_group        VARCHAR(32) NOT NULL,
  state_text         VARCHAR(255) NOT NULL DEFAULT '',
  is_broken          TINYINT(1) NOT NULL DEFAULT 0,
  attachment_file_id BIGINT NULL,
  PRIMARY KEY (report_id, `ord`)
) ENGINE=InnoDB;

CREATE OR REPLACE VIEW vwBFProdReport AS
SELECT R.report_id, S.`ord` AS state_ord, B.robot_name, R.report_time, R.spindle_id,
       S.state_group, S.state_text, S.is_broken
FROM robot_report R
JOIN robot_report_states S ON S.report_id = R.report_id
LEFT JOIN robot B ON B.robot_id = R.robot_id;
