/*
 * Seeds an empty database with a fixed demo company inside one transaction, and writes a sample
 * batch file into the files folder. FillDemoDatabase creates the tables from the database's own
 * schema text. It then inserts departments, employees and orders through three prepared
 * statements, each bound, stepped and reset once per row. Every value is derived from the row
 * index, so each run yields the same rows. Because keys are given explicitly, the database's
 * finishing SQL runs before the commit.
 */
#include "server/demo_data.h"

#include "server/database.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

namespace oxel::server {

namespace {

// Each entry is a name and a location; a department's key is its position plus one, 1 to 5.
constexpr std::array departments{
    std::array<const char*, 2>{"Sales", "Leeds"},
    std::array<const char*, 2>{"Engineering", "Cambridge"},
    std::array<const char*, 2>{"Support", "Bristol"},
    std::array<const char*, 2>{"Finance", "London"},
    std::array<const char*, 2>{"Warehouse", "Hull"},
};

constexpr std::array firstNames{"Ada",  "Ben",  "Cara", "Dev",  "Elin", "Finn", "Gita",
                                "Hugo", "Iris", "Jon",  "Kira", "Luis", "Maya", "Nils",
                                "Olga", "Piet", "Rosa", "Sami", "Tess", "Umar"};
constexpr std::array lastNames{"Archer", "Brook", "Castle", "Dale",  "Ellis",
                               "Frost",  "Grant", "Hale",   "Irwin", "Joyce"};
constexpr std::array customers{"Northwind Traders", "Blue Harbour Ltd", "Kestrel Foods",
                               "Marlow & Sons", "Pennine Outdoor"};

constexpr int employeeCount = 60;
constexpr int orderCount = 120;

} // namespace

bool FillDemoDatabase(Database& db) {
    // Checked before BEGIN, so a database with any table is left untouched and no transaction is
    // opened.
    if (!db.TableNames().empty()) {
        return false;
    }
    // Schema and rows go in one transaction, so a failure anywhere is rolled back in the handler
    // below and leaves no half-filled tables.
    db.Execute("BEGIN");
    try {
        db.Execute(db.DemoSchemaSql());
        const auto department =
            db.Prepare("INSERT INTO departments (id, name, location) VALUES (?, ?, ?)");
        for (std::size_t i = 0; i < departments.size(); ++i) {
            department->BindInteger(1, static_cast<int>(i) + 1);
            department->BindText(2, departments[i][0]);
            department->BindText(3, departments[i][1]);
            department->Step();
            // Reset keeps the bindings, which is harmless here because each pass binds every
            // parameter again.
            department->Reset();
        }
        const auto employee =
            db.Prepare("INSERT INTO employees (id, first_name, last_name, department_id,"
                       " salary, hire_date, active, notes)"
                       " VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        for (int i = 0; i < employeeCount; ++i) {
            const int month = i % 12 + 1;
            // The day stays within 1 to 28, so every month gives a valid date; the year cycles
            // over fifteen values.
            const int day = i % 28 + 1;
            char hireDate[32];
            std::snprintf(hireDate, sizeof hireDate, "%04d-%02d-%02d", 2010 + i % 15, month, day);
            employee->BindInteger(1, i + 1);
            employee->BindText(2, firstNames[static_cast<std::size_t>(i) % firstNames.size()]);
            // Seven and ten share no factor, so i*7 walks all ten last names before repeating.
            employee->BindText(3, lastNames[static_cast<std::size_t>(i * 7) % lastNames.size()]);
            employee->BindInteger(4, i % static_cast<int>(departments.size()) + 1);
            // For i = 3: 28000 + 4125 % 42000 + 0.75 = 32125.75; the modulo keeps every salary
            // below 70000.75.
            employee->BindFloat(5, 28000.0 + (i * 1375) % 42000 + (i % 4) * 0.25);
            employee->BindText(6, hireDate);
            employee->BindInteger(7, i % 9 == 0 ? 0 : 1);
            // Every fifth employee, 12 of the 60, gets a null note.
            if (i % 5 == 0) {
                employee->BindNull(8);
            } else {
                employee->BindText(8, "Employee " + std::to_string(i + 1) +
                                          " joined the team and handles the accounts of region " +
                                          std::to_string(i % 7 + 1) + ".");
            }
            employee->Step();
            employee->Reset();
        }
        const auto order = db.Prepare("INSERT INTO orders (id, employee_id, customer, ordered_at,"
                                      " amount, attachment) VALUES (?, ?, ?, ?, ?, ?)");
        for (int i = 0; i < orderCount; ++i) {
            char orderedAt[32];
            std::snprintf(orderedAt, sizeof orderedAt, "2026-%02d-%02d %02d:%02d:00", i % 12 + 1,
                          i % 28 + 1, 8 + i % 10, (i * 13) % 60);
            order->BindInteger(1, i + 1);
            // Orders cycle through the employees, so each of the 60 gets two of the 120 orders.
            order->BindInteger(2, i % employeeCount + 1);
            order->BindText(3, customers[static_cast<std::size_t>(i) % customers.size()]);
            order->BindText(4, orderedAt);
            order->BindFloat(5, 120.5 + (i * 37) % 900);
            // Every third order, 40 of 120, carries a blob; the appended bytes, a zero among them,
            // keep it from being plain text.
            if (i % 3 == 0) {
                std::string attachment = "ORDER-" + std::to_string(i + 1);
                attachment.append({'\0', '\x01', '\x02', '\xFF'});
                order->BindBlob(6, attachment);
            } else {
                order->BindNull(6);
            }
            order->Step();
            order->Reset();
        }
        // Runs after the explicit keys went in, so later inserts that rely on generated keys don't
        // collide with them.
        if (const std::string finish = db.DemoFinishSql(); !finish.empty()) {
            db.Execute(finish);
        }
        db.Execute("COMMIT");
    } catch (...) {
        db.RollbackQuietly();
        throw;
    }
    return true;
}

void WriteDemoFiles(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / "autoexec.bat";
    if (std::filesystem::exists(file)) {
        return;
    }
    std::ofstream out(file, std::ios::binary);
    out << "@ECHO OFF\r\nREM Sample file served by the Zephnet demo server\r\n"
           "PROMPT $P$G\r\nPATH C:\\ZEPHNET;C:\\\r\n";
}

} // namespace oxel::server
