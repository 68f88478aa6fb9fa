-- Production database: manual break records, shared settings, machines.
CREATE DATABASE IF NOT EXISTS newcrm DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
USE newcrm;

CREATE TABLE IF NOT EXISTS yt_broken_rec (
  rec_id      INT NOT NULL AUTO_INCREMENT,
  rec_time    DATETIME NULL,
  machine_num CHAR(10) NULL,
  spindle_num CHAR(10) NULL,
  pos1        CHAR(1) NOT NULL DEFAULT '',
  pos2        CHAR(1) NOT NULL DEFAULT '',
  pos3        CHAR(1) NOT NULL DEFAULT '',
  pos4        CHAR(1) NOT NULL DEFAULT '',
  posx        CHAR(1) NOT NULL DEFAULT '',
  remark      VARCHAR(100) NOT NULL DEFAULT '',
  PRIMARY KEY (rec_id),
  KEY idx_broken_rec_time (rec_time)
) ENGINE=InnoDB;

CREATE TABLE IF NOT EXISTS ct_config (
  `code`       VARCHAR(64) NOT NULL,
  `name`       VARCHAR(64) NOT NULL,
  `value`      TEXT NULL,
  `created_at` INT NOT NULL DEFAULT 0,
  `updated_at` INT NOT NULL DEFAULT 0,
  PRIMARY KEY (`code`),
  KEY idx_config_name (`name`)
) ENGINE=InnoDB;

CREATE TABLE IF NOT EXISTS ct_machine (
  `number` VARCHAR(10) NOT NULL,
  `remark` VARCHAR(100) NOT NULL DEFAULT '',
  PRIMARY KEY (`number`)
) ENGINE=InnoDB;
