-- File library: program files for distribution, cut into parts of 65,535 bytes.
CREATE DATABASE IF NOT EXISTS file_lib DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
USE file_lib;

CREATE TABLE IF NOT EXISTS files (
  fid       INT NOT NULL AUTO_INCREMENT,
  -- Names and systems compare byte for byte, as the program's version lookup does.
  fname     VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  target_os VARCHAR(16) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  fversion  VARCHAR(32) NOT NULL DEFAULT '',
  fnote     VARCHAR(255) NOT NULL DEFAULT '',
  PRIMARY KEY (fid),
  UNIQUE KEY uq_files_name_os (fname, target_os)
) ENGINE=InnoDB;

CREATE TABLE IF NOT EXISTS file_data (
  fid     INT NOT NULL,
  part_no INT NOT NULL,
  fdata   BLOB NOT NULL,
  PRIMARY KEY (fid, part_no)
) ENGINE=InnoDB;
