"""A shop's history written straight into a database file the program has already created.

One transaction of prepared inserts over the program's own schema: categories, suppliers,
customers, goods, purchase and sale orders with their lines, and operation-log rows. The data
keeps the program's rules: order numbers are "RK"/"CK" + the order's date + its sequence that
day (001, 002, ...), ids grow with time, an order's total is the sum of its lines' rounded
subtotals, and each goods record's stock is what its purchases and sales leave, never below 0.
Dates spread over the two years before `today`, log rows over the last 80 days (the program
deletes rows older than three months at start-up). Deterministic for a given size.
"""
import datetime
import random
import sqlite3

BRANDS = ["康师傅", "统一", "农夫山泉", "娃哈哈", "伊利", "蒙牛", "旺旺", "达利园", "乐事", "徐福记",
          "金龙鱼", "海天", "李锦记", "立白", "蓝月亮", "雕牌", "心相印", "清风", "百事", "可口",
          "王老吉", "加多宝", "三只松鼠", "良品铺子", "双汇"]
# (product, category index): the category follows the product, as in a real catalogue.
PRODUCTS = [("可乐", 0), ("雪碧", 0), ("矿泉水", 0), ("绿茶", 0), ("果汁", 0), ("凉茶", 0),
            ("牛奶", 1), ("酸奶", 1), ("豆奶", 1), ("方便面", 2), ("挂面", 2), ("米粉", 2),
            ("饼干", 3), ("薯片", 3), ("瓜子", 3), ("坚果", 3), ("糖果", 3), ("面包", 4),
            ("蛋糕", 4), ("火腿肠", 5), ("午餐肉", 5), ("大米", 6), ("面粉", 6), ("食用油", 7),
            ("酱油", 7), ("醋", 7), ("洗衣粉", 8), ("洗洁精", 8), ("洗发水", 9), ("牙膏", 9),
            ("纸巾", 10), ("卷纸", 10), ("啤酒", 11), ("白酒", 11), ("巧克力", 3), ("口香糖", 3),
            ("咖啡", 0), ("茶叶", 12), ("电池", 13), ("垃圾袋", 13)]
CATEGORIES = ["饮料", "乳制品", "方便食品", "休闲零食", "烘焙糕点", "肉制品", "粮食", "调味品",
              "洗涤用品", "个人护理", "纸品", "酒类", "茶叶", "日用杂货", "冷冻食品", "生鲜",
              "母婴用品", "文具", "家居清洁", "季节商品"]
FLAVOURS = ["", "原味", "经典", "清爽", "加量装", "家庭装", "特浓", "低糖", "香辣", "五香"]
SPECS = ["500ml", "330ml×24", "1.5L", "250ml×12", "100g", "200g", "500g", "1kg", "5kg", "2.5L",
         "10包", "12卷", "80g×5", "袋装", "盒装"]
UNITS = ["瓶", "箱", "袋", "包", "盒", "桶", "件", "个"]
SURNAMES = "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗"
PLACES = ["华东", "华南", "城北", "城南", "东郊", "西关", "金桥", "新港", "滨江", "长兴"]
TRADES = ["食品批发", "日化商行", "粮油店", "饮料经销部", "副食品公司", "贸易有限公司"]


def round2(x):
    return round(x + 1e-9, 2)


def seed(db_path, *, goods, orders, lines_per_order, logs, suppliers, customers, today):
    """Writes the shop into db_path (schema in place, account created); answers row counts."""
    rng = random.Random(20240315 + goods)
    conn = sqlite3.connect(db_path, isolation_level=None)
    conn.execute("PRAGMA journal_mode = WAL")
    conn.execute("BEGIN IMMEDIATE")
    conn.executemany("INSERT INTO goods_category (name, sort) VALUES (?, ?)",
                     [(n, i + 1) for i, n in enumerate(CATEGORIES)])
    category_ids = {n: i for n, i in conn.execute("SELECT name, id FROM goods_category")}

    for table, count, names in (("supplier", suppliers, TRADES[1:]), ("customer", customers, TRADES)):
        rows = []
        for i in range(1, count + 1):
            rows.append((f"{PLACES[i % len(PLACES)]}{names[i % len(names)]}{i:04d}",
                         SURNAMES[i % len(SURNAMES)] + ("经理" if i % 3 else "老板"),
                         f"13{rng.randrange(100000000, 999999999)}",
                         f"{PLACES[(i * 7) % len(PLACES)]}路 {i % 300 + 1} 号", ""))
        conn.executemany(f"INSERT INTO {table} (name, contact, phone, address, remark) "
                         "VALUES (?, ?, ?, ?, ?)", rows)

    # Goods first in memory: the orders need their prices, the stock needs the orders.
    cost = [0.0] * (goods + 1)
    sale = [0.0] * (goods + 1)
    records = [None] * (goods + 1)
    for i in range(1, goods + 1):
        product, cat = PRODUCTS[i % len(PRODUCTS)]
        name = BRANDS[(i // len(PRODUCTS)) % len(BRANDS)] + product + FLAVOURS[(i // 1000) % len(FLAVOURS)]
        c = round2(rng.uniform(0.8, 120))
        cost[i], sale[i] = c, round2(c * rng.uniform(1.1, 1.6))
        records[i] = [f"SP{i:06d}", name, SPECS[rng.randrange(len(SPECS))], UNITS[i % len(UNITS)],
                      cost[i], sale[i], 0.0, float(rng.choice((0, 0, 0, 5, 10, 20))),
                      category_ids[CATEGORIES[cat]], 0 if i % 37 == 0 else 1, ""]
    moved = [0.0] * (goods + 1)  # purchased minus sold, per goods record

    start = today - datetime.timedelta(days=730)
    line_count = 0
    for prefix, table, items, partner, price_col, partners, prices, sign in (
            ("RK", "purchase_order", "purchase_order_item", "supplier_id", "cost_price", suppliers, cost, 1),
            ("CK", "sale_order", "sale_order_item", "customer_id", "sale_price", customers, sale, -1)):
        # (day, second of the working day), in time order: ids and each day's sequence follow it.
        moments = sorted((rng.randrange(730), rng.randrange(12 * 3600)) for _ in range(orders))
        order_rows, line_rows = [], []
        order_id = 0
        seq, last_day = 0, None
        for day, second in moments:
            seq = seq + 1 if day == last_day else 1
            last_day = day
            date = start + datetime.timedelta(days=day)
            order_id += 1
            total = 0.0
            for _ in range(lines_per_order):
                g = rng.randrange(1, goods + 1)
                num = float(rng.randrange(10, 200) if sign > 0 else rng.randrange(1, 12))
                subtotal = round2(num * prices[g])
                total += subtotal
                moved[g] += sign * num
                line_rows.append((order_id, g, num, prices[g], subtotal))
            when = f"{date.isoformat()} {8 + second // 3600:02d}:{second // 60 % 60:02d}:{second % 60:02d}"
            # Some sales go to walk-in customers (no customer record), as the screen allows.
            pid = 0 if sign < 0 and rng.random() < 0.1 else rng.randrange(1, partners + 1)
            order_rows.append((order_id, f"{prefix}{date.strftime('%Y%m%d')}{seq:03d}", pid, round2(total),
                               "" if rng.random() < 0.8 else "月结", rng.choice(("admin", "admin", "clerk")),
                               when, round2(total)))
        # Paid in full at the counter, as a shop that keeps no money owed enters every order.
        conn.executemany(f"INSERT INTO {table} (id, order_no, {partner}, total_money, remark, "
                         "create_user, create_time, paid_money, pay_method) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, '现金')", order_rows)
        conn.executemany(f"INSERT INTO {items} (order_id, goods_id, num, {price_col}, subtotal) "
                         "VALUES (?, ?, ?, ?, ?)", line_rows)
        line_count += len(line_rows)

    for i in range(1, goods + 1):
        # An opening stock that covers every sale: what is left is never below 0.
        records[i][6] = max(0.0, moved[i]) + rng.randrange(0, 300)
    conn.executemany("INSERT INTO goods (goods_code, name, spec, unit, cost_price, sale_price, "
                     "stock_num, warn_stock, category_id, status, remark) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", (r for r in records[1:]))

    kinds = [("登录", "admin", "登录成功", "成功"), ("登录", "clerk", "密码错误", "失败"),
             ("入库", "RK", "新增入库单 3 个商品，合计 ¥{m}", "成功"),
             ("出库", "CK", "新增出库单 3 个商品，合计 ¥{m}", "成功"),
             ("商品", "SP", "编辑商品 {n}", "成功"), ("库存", "库存数据", "导出 CSV，共 {k} 条", "成功"),
             ("档案", "客户", "编辑客户", "成功"), ("退出", "admin", "退出登录", "成功")]
    log_start = datetime.datetime.combine(today - datetime.timedelta(days=80), datetime.time(8))
    stamps = sorted(rng.randrange(80 * 86400) for _ in range(logs))
    log_rows = []
    for n, s in enumerate(stamps):
        op, target, detail, result = kinds[rng.randrange(len(kinds))]
        when = (log_start + datetime.timedelta(seconds=s)).strftime("%Y-%m-%d %H:%M:%S")
        if target in ("RK", "CK"):
            target = f"{target}{when[:10].replace('-', '')}{n % 200 + 1:03d}"
        elif target == "SP":
            target = f"SP{rng.randrange(1, goods + 1):06d}"
        log_rows.append(("clerk" if op == "登录" and result == "失败" else "admin", op, target,
                         detail.format(m=rng.randrange(10, 5000), n=PRODUCTS[n % len(PRODUCTS)][0], k=goods),
                         result, when))
    conn.executemany("INSERT INTO sys_log (operator, op_type, target, detail, result, create_time) "
                     "VALUES (?, ?, ?, ?, ?, ?)", log_rows)
    conn.execute("COMMIT")
    conn.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    conn.close()
    return {"goods": goods, "orders": 2 * orders, "lines": line_count, "logs": logs}
